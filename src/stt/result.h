#pragma once
// The speech core answers with the project's one Result and Error.
#include "kelvora/result.h"
