# The node's table of web files, generated at build time by tools/embed.js from the pages,
# scripts and style sheet under web/files, the icons that tools/draw_icons.js draws, and the two
# script libraries, which the build fetches from the npm registry into the build tree and
# checks before they are embedded. Included by node/CMakeLists.txt, whose library holds the
# table.
find_program(MRV_NODEJS node REQUIRED)
find_program(MRV_NPM npm REQUIRED)
set(MRV_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(MRV_WEB_FILES_CC ${PROJECT_BINARY_DIR}/web_files/web_files.cc)
file(GLOB MRV_WEB_SOURCES CONFIGURE_DEPENDS ${MRV_WEB_DIR}/files/*.html ${MRV_WEB_DIR}/files/*.css
     ${MRV_WEB_DIR}/files/*.js ${MRV_WEB_DIR}/tools/*.js)
add_custom_command(
  OUTPUT ${MRV_WEB_FILES_CC}
  COMMAND ${MRV_NODEJS} ${MRV_WEB_DIR}/tools/embed.js ${MRV_WEB_DIR}/files
          ${PROJECT_BINARY_DIR}/npm ${MRV_WEB_FILES_CC} ${MRV_NPM}
  DEPENDS ${MRV_WEB_SOURCES}
  COMMENT "Embedding the web files"
  VERBATIM)
