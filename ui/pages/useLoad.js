import { ref } from 'vue'
import { serviceMessage } from './failures.js'
import { latestOnly } from './latest.js'

// A page's data load: `loading` while under way, `error` holding the text to
// show when it failed (the service's `message`, or `fallback`), and `load()`
// to start it again, which "Tekrar dene" does. When loads overlap only the
// latest one's outcome is applied. `apply(answer)` takes a successful answer;
// `describe(error)` may give the text of a failure itself, or return
// undefined to show the usual one.
export function useLoad(request, { apply, fallback, describe = () => undefined }) {
  const loading = ref(true)
  const error = ref('')
  const startLoad = latestOnly()

  async function load() {
    const isLatest = startLoad()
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

  return { loading, error, load }
}
