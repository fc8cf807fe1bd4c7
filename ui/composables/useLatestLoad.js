import { ref } from 'vue'
import { serviceMessage } from '../helpers/failures.js'

// A page's data load: `loading` while under way, `error` holding the text to
// show when it failed (the service's `message`, or `fallback`), and `load()`
// to start it again, which "Tekrar dene" does. `apply(answer)` takes a
// successful answer; `describe(error)` may give the text of a failure itself,
// or return undefined to show the usual one.
//
// Loads may overlap (a search typed letter by letter, two quick clicks), and
// their answers may come back in any order: only the latest load's outcome is
// applied, so an older answer can never replace a newer one. `cancel()` drops
// the load under way, for a view closed before its answer came: that answer
// is then ignored and `loading` ends.
export function useLatestLoad(request, { apply, fallback, describe = () => undefined }) {
  const loading = ref(true)
  const error = ref('')
  let latest = 0

  async function load() {
    const mine = ++latest
    const isLatest = () => mine === latest
    loading.value = true
    error.value = ''
    try {
      const answer = await request()
      if (!isLatest()) return
      // apply may start the next load itself (for example a page that went
      // away); then that one's outcome decides what shows.
      await apply(answer)
      if (!isLatest()) return
    } catch (failure) {
      if (!isLatest()) return
      error.value = describe(failure) ?? serviceMessage(failure, fallback)
    }
    loading.value = false
  }

  function cancel() {
    latest += 1
    loading.value = false
  }

  return { loading, error, load, cancel }
}
