// The service's addresses, fixed when the pages are built (tooling/baseUrls.js
// checks them); never a trailing "/". `authBaseUrl` is where the sign-in start
// pages are.
export const apiBaseUrl = __KELVORA_API_BASE_URL__
export const authBaseUrl = __KELVORA_AUTH_BASE_URL__
