// The app's UI process: the one running the copied executable `exe`.
import { readdirSync, readlinkSync } from 'node:fs'

export function uiProcess(exe) {
  return readdirSync('/proc').find((name) => {
    try {
      return /^\d+$/.test(name) && readlinkSync(`/proc/${name}/exe`) === exe
    } catch {
      return false
    }
  })
}
