#pragma once
#include "aeffect.h"
