// The product version lives in package.json; the native build reads it there too.
import { version } from '../package.json'

export const appVersion = version
