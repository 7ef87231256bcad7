# Third-party files embedded into the executable, as "RESOURCE_NAME=path" entries in
# kelvor_external_resources. They come from where ./setup.sh installs them: Debian packages
# (scripts/debian-packages.txt) and vendor/node_modules ("npm ci" of vendor/package-lock.json).
# The launcher page's WOFF and WOFF2 fonts are made here from the Debian TrueType files.

set(npm_dir ${PROJECT_SOURCE_DIR}/vendor/node_modules)
set(dejavu_dir /usr/share/fonts/truetype/dejavu)
set(roboto_dir /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF)
set(page LAUNCHER_PAGE)
set(ion LAUNCHER_PAGE__JS__VENDOR__ION.SOUND-2.1.3)

set(kelvor_external_resources
  "FONTS__DEJAVUSERIF-BOLD.TTF=${dejavu_dir}/DejaVuSerif-Bold.ttf"
  "${page}__JS__VENDOR__JQUERY.MIN.JS=${npm_dir}/jquery/dist/jquery.min.js"
  "${page}__JS__VENDOR__JQUERY.FLEXSLIDER-MIN.JS=${npm_dir}/flexslider/jquery.flexslider-min.js"
  "${ion}__ION.SOUND.MIN.JS=${npm_dir}/ion-sound/js/ion.sound.min.js"
  # Licence texts, served at launcher://licences/…
  "LICENCES__FONTS-DEJAVU-CORE.COPYRIGHT=/usr/share/doc/fonts-dejavu-core/copyright"
  "LICENCES__FONTS-ROBOTO-UNHINTED.COPYRIGHT=/usr/share/doc/fonts-roboto-unhinted/copyright"
  "LICENCES__JQUERY.TXT=${npm_dir}/jquery/LICENSE.txt"
  "LICENCES__FLEXSLIDER.MD=${npm_dir}/flexslider/LICENSE.md"
  # ion-sound ships no licence file; its read-me states the licence (MIT).
  "LICENCES__ION-SOUND.MD=${npm_dir}/ion-sound/readme.md")

set(missing "")
foreach(entry IN LISTS kelvor_external_resources)
  string(REGEX MATCH "=(.*)$" _ "${entry}")
  if(NOT EXISTS "${CMAKE_MATCH_1}")
    string(APPEND missing "  ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
foreach(weight Regular Bold Light)
  if(NOT EXISTS ${roboto_dir}/Roboto-${weight}.ttf)
    string(APPEND missing "  ${roboto_dir}/Roboto-${weight}.ttf\n")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "Files to embed are missing (./setup.sh installs them):\n${missing}")
endif()

find_program(WOFF2_COMPRESS woff2_compress REQUIRED)  # Debian package woff2
find_program(SFNT2WOFF sfnt2woff REQUIRED)            # Debian package woff-tools

# Roboto in three weights: the TrueType file as installed, WOFF and WOFF2 made from it.
set(font_dir ${CMAKE_CURRENT_BINARY_DIR}/fonts)
set(generated_fonts "")
foreach(pair "ROBOTO:Regular" "ROBOTOBOLD:Bold" "ROBOTOLIGHT:Light")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 weight)
  set(ttf ${roboto_dir}/Roboto-${weight}.ttf)
  set(copy ${font_dir}/Roboto-${weight}.ttf)
  add_custom_command(OUTPUT ${font_dir}/Roboto-${weight}.woff ${font_dir}/Roboto-${weight}.woff2
    COMMAND ${CMAKE_COMMAND} -E make_directory ${font_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${ttf} ${copy}
    COMMAND ${WOFF2_COMPRESS} ${copy}
    COMMAND ${SFNT2WOFF} ${copy}
    DEPENDS ${ttf}
    COMMENT "Roboto ${weight}: WOFF and WOFF2"
    VERBATIM)
  list(APPEND kelvor_external_resources
    "${page}__FONTS__${name}.TTF=${ttf}"
    "${page}__FONTS__${name}.WOFF=${font_dir}/Roboto-${weight}.woff"
    "${page}__FONTS__${name}.WOFF2=${font_dir}/Roboto-${weight}.woff2")
  list(APPEND generated_fonts ${font_dir}/Roboto-${weight}.woff ${font_dir}/Roboto-${weight}.woff2)
endforeach()
add_custom_target(kelvor_generated_resources DEPENDS ${generated_fonts})
