// plugin:outbox in memory: notes as the native side keeps them (per account,
// with a key each) and drafts per account. `handle` answers an outbox
// operation, or returns `undefined` for any other command.
export function createFakeOutbox() {
  const fake = {
    notes: [],
    drafts: new Map(),
    nextId: 1,
    // what `status` answers, and whether a keep reaches the disk
    status: {
      available: true,
      state: 'ready',
      path: '/home/ayse/.local/share/tr.kelvora.desktop/outbox.sqlite3',
      notice: null,
    },
    onDisk: true,
    handle(cmd, args) {
      switch (cmd) {
        case 'plugin:outbox|status':
          return fake.status
        case 'plugin:outbox|add': {
          const id = fake.nextId++
          const note = {
            id,
            key: id.toString(16).padStart(32, '0'),
            text: args.text,
            created_at_ms: Date.now(),
            on_disk: fake.onDisk,
          }
          fake.notes.push({ ...note, account: args.account })
          if (args.clear_draft) fake.drafts.delete(args.account)
          return note
        }
        case 'plugin:outbox|waiting':
          return fake.notes.filter((n) => n.account === args.account).map(({ account, ...note }) => note)
        case 'plugin:outbox|remove': {
          const before = fake.notes.length
          fake.notes = fake.notes.filter((n) => !(n.account === args.account && n.id === args.id))
          return fake.notes.length < before
        }
        case 'plugin:outbox|set_draft':
          if (args.text === '') fake.drafts.delete(args.account)
          else fake.drafts.set(args.account, args.text)
          return null
        case 'plugin:outbox|get_draft':
          return fake.drafts.get(args.account) ?? null
        default:
          return undefined
      }
    },
  }
  return fake
}
