// The local stand-in for the providers' accounts: the sign-in page's form of
// a test user, which the store creates on first use and finds by e-mail after.
#pragma once

#include <optional>
#include <string>

#include "store/records.h"

namespace kelvora::auth {

using store::SignInForm;

// Checks and normalises the form; the error is a Turkish message for the page.
std::optional<std::string> validate(SignInForm& form);

}  // namespace kelvora::auth
