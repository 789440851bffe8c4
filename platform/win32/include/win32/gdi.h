#pragma once

#include "win32/base.h"
