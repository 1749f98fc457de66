// The phone pages' scripts under assets/portal/ (run by scripts/test).
// They are plain browser scripts, loaded one per <script src> tag, without a
// build step: every name one script takes from another or from the program
// is listed here.
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    files: ["assets/portal/**/*.js"],
    languageOptions: {
      ecmaVersion: 2020,
      sourceType: "script",
      globals: { ...globals.browser },
    },
    // Older phones' browsers need the name in `catch (e)` even when unused.
    rules: { "no-unused-vars": ["error", { caughtErrors: "none" }] },
  },
  {
    // The upload helper the photo pages share; the program puts the batch
    // size in front of it.
    files: ["assets/portal/js/photo_batches.js"],
    languageOptions: { globals: { TW_PHOTO_BATCH: "readonly" } },
  },
  {
    files: ["assets/portal/js/neworder.js", "assets/portal/js/photo.js", "assets/portal/js/upload.js"],
    languageOptions: { globals: { twSendPhotos: "readonly", twForget: "readonly", twDrawThumbs: "readonly" } },
  },
  {
    // The QR decoder from the npm lockfile, served beside the scanner page.
    files: ["assets/portal/js/scanner.js"],
    languageOptions: { globals: { jsQR: "readonly" } },
  },
  {
    // The program puts the cache name, the cached paths and the offline page
    // in front of the service worker.
    files: ["assets/portal/js/service_worker.js"],
    languageOptions: {
      globals: { ...globals.serviceworker, CACHE: "readonly", SHELL: "readonly", OFFLINE: "readonly" },
    },
  },
  {
    files: ["assets/portal/js/photo_channel.js"],
    languageOptions: { globals: { BATCH: "readonly" } },
  },
];
