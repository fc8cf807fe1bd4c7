// Kept for the tests that import it from here; the launcher holds the code.
export { driveAppInSession } from './launcher.js'
