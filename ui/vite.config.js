import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { baseUrlsFromEnv } from './tooling/baseUrls.js'
import { chunkOf, outputShapePlugin, staticFilesPlugin } from './tooling/layout.js'

const root = fileURLToPath(new URL('.', import.meta.url))
const { apiBaseUrl, authBaseUrl } = baseUrlsFromEnv(process.env)

export default defineConfig({
  root,
  // Absolute paths: the shell serves dist/ at the root of its own origin.
  base: '/',
  publicDir: false,
  plugins: [vue(), staticFilesPlugin(root), outputShapePlugin()],
  define: {
    __KELVORA_API_BASE_URL__: JSON.stringify(apiBaseUrl),
    __KELVORA_AUTH_BASE_URL__: JSON.stringify(authBaseUrl),
    // Every component is a composition-API single-file component: the
    // options API would only add script for the page to evaluate at start.
    __VUE_OPTIONS_API__: false,
    __VUE_PROD_DEVTOOLS__: false,
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false,
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The pages' styles join the theme in the one stylesheet.
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        manualChunks: chunkOf(root),
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.js'],
    exclude: ['node_modules/**', 'dist/**'],
    testTimeout: 10000,
  },
})
