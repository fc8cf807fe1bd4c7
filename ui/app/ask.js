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
// `destructive`: `yes` loses something (deletes, discards) and is drawn in
// the colour of delete actions.
export function askToConfirm(text, yes, { destructive = false } = {}) {
  return show({ text, yes, no: 'Vazgeç', destructive })
}

// A message with only "Tamam"; resolves once it is closed.
export function tell(text) {
  return show({ text, yes: 'Tamam', no: null }).then(() => {})
}
