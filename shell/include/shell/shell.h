#pragma once
// The Kelvora desktop shell: one platform-neutral interface over a webview.
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/builder.h"
#include "shell/config.h"
#include "shell/invoke.h"
#include "shell/json.h"
#include "shell/permissions.h"
#include "shell/plugin.h"
#include "shell/result.h"
#include "shell/state.h"
#include "shell/version.h"
