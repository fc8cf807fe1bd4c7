import { shallowRef } from 'vue'

// The question on screen in the pages' own confirmation dialog (AskDialog.vue),
// or null. One at a time: a second question waits for the first's answer.
export const question = shallowRef(null)

let queue = Promise.resolve()

function show(details) {
  const asked = queue.then(
    () =>
      new Promise((resolve) => {
        question.value = {
          ...details,
          answer(yes) {
            question.value = null
            resolve(yes)
          },
        }
      }),
  )
  queue = asked.then(() => {})
  return asked
}

// Resolves with true when the user chooses `yes`, false on "Vazgeç" or Escape.
export function askToConfirm(text, yes) {
  return show({ text, yes, no: 'Vazgeç' })
}

// A message with only "Tamam"; resolves once it is closed.
export function tell(text) {
  return show({ text, yes: 'Tamam', no: null }).then(() => {})
}
