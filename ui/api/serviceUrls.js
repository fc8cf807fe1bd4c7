// Fixed when the pages are built (see tooling/baseUrls.js); never trailing "/".
export const apiBaseUrl = __KELVORA_API_BASE_URL__
export const authBaseUrl = __KELVORA_AUTH_BASE_URL__
