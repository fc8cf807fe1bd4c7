#pragma once
// The Kelvora desktop shell: one platform-neutral interface over a webview.
#include <kelvora/shell/app.h>
#include <kelvora/shell/assets.h>
#include <kelvora/shell/builder.h>
#include <kelvora/shell/config.h>
#include <kelvora/shell/invoke.h>
#include <kelvora/shell/json.h>
#include <kelvora/shell/permissions.h>
#include <kelvora/shell/plugin.h>
#include <kelvora/shell/result.h>
#include <kelvora/shell/state.h>
#include <kelvora/shell/version.h>
