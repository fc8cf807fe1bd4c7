import { ref } from 'vue'

// The text of the one polite live region (LiveRegion.vue): what screen
// readers say when a page's state changes without the focus moving.
export const announcement = ref('')

let pending = null

// The region is emptied first and filled a moment later, so that the same
// text said twice in a row (two passages alike) is read twice.
export function announce(text) {
  if (pending !== null) clearTimeout(pending)
  announcement.value = ''
  pending = setTimeout(() => {
    pending = null
    announcement.value = text
  }, 50)
}
