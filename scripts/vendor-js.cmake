# Copies the phone scanner's QR decoder from the npm tree (installed by
# scripts/deps through the lockfile) into a folder of assets the build ships.
#   cmake -DSRC=<repo> -DOUT=<dir> [-DREQUIRED=ON] -P vendor-js.cmake
# REQUIRED (the shop's build): a missing decoder stops the build.
set(_js "${SRC}/node_modules/jsqr/dist/jsQR.js")
set(_lic "${SRC}/node_modules/jsqr/LICENSE")
if(EXISTS "${_js}" AND EXISTS "${_lic}")
  file(MAKE_DIRECTORY "${OUT}/vendor")
  file(COPY_FILE "${_js}" "${OUT}/vendor/jsQR.min.js" ONLY_IF_DIFFERENT)
  file(COPY_FILE "${_lic}" "${OUT}/vendor/jsQR.LICENSE.txt" ONLY_IF_DIFFERENT)
elseif(REQUIRED)
  # Phones without a native reader could not scan at all with such a build.
  message(FATAL_ERROR "The phone scanner's QR decoder (jsqr) is missing: run ./scripts/deps first, then build again")
else()
  # The portal then answers 404 for the decoder and the scanner says so.
  message(WARNING "jsqr is not installed (run scripts/deps); the scanner page ships without its decoder")
endif()
