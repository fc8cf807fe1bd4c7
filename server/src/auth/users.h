// The local stand-in for the providers' accounts: a test user chosen on the
// sign-in page is created on first use and found by e-mail afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sqlite.h"

namespace kelvora::auth {

struct SignInForm {
  std::string email;
  std::string name;                 // empty: keep the stored name (new users: the e-mail's local part)
  std::optional<std::string> plan;  // "free" or "pro"; nothing keeps the stored plan
  bool connect_calendar = false;    // true connects; false leaves the connection as it is
};

// Checks and normalises the form; the error is a Turkish message for the page.
std::optional<std::string> validate(SignInForm& form);

std::int64_t sign_in(db::Database& db, const SignInForm& form, std::string_view provider);

}  // namespace kelvora::auth
