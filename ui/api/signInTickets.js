// Signing in with the service: a sign-in link's one-time ticket exchanged for
// the token pair (the flow around it is auth/). Resolves with the client's
// answer ({ data, … }) and rejects as the client does. Renewing the tokens is
// the client's own business (client.js).
import { apiClient } from './client.js'

// `provider`: "google" or "apple"; `ticket`: the one-time ticket from the
// sign-in link.
export function exchangeSignInTicket(provider, ticket) {
  return apiClient.post(`/auth/${provider}/exchange`, { ticket })
}
