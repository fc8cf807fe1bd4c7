import { watch } from 'vue'
import { question } from '../app/ask.js'

// Answers the pages' own confirmation dialogs as a user would, taking one of
// `answers` (true: the yes button, false: "Vazgeç") per question, in order;
// questions past the last answer are declined. `asked` lists their texts.
export function answerQuestions(...answers) {
  const asked = []
  const stop = watch(
    question,
    (shown) => {
      if (!shown) return
      asked.push(shown.text)
      const yes = answers.length > 0 ? answers.shift() : false
      queueMicrotask(() => shown.answer(yes))
    },
    { flush: 'sync' },
  )
  return { asked, stop }
}
