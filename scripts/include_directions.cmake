# Fails when a file of src/ or l10n/ includes a folder above its own: the one list of the allowed
# directions. A folder reaches only those named on its line (and itself); a folder missing from
# the list is an error too, so a new folder takes its place here first.
#
#   cmake -DROOT=<checkout> -P scripts/include_directions.cmake
#
# From the bottom up: texts, utilities, the shared model, the expression language and the
# metadata parser, the stores and service clients, the screens' kit, the sign-in screens, the
# settings pages, the other screens.
set(ALLOWED_l10n "")
set(ALLOWED_utils l10n)
set(ALLOWED_model utils l10n)
set(ALLOWED_parser model utils l10n)
set(ALLOWED_filters model utils l10n)
set(ALLOWED_store filters parser model utils l10n)
# Theme, dialogs, notices, navigation, icons: what every screen builds with; no store.
set(ALLOWED_ui_kit utils l10n)
set(ALLOWED_sign_in ui_kit store filters parser model utils l10n)
# What more than one screen uses: file fields and viewers, the camera, reference picking, the
# expression builder, the columns editor, date pickers, the action launcher and removal controller,
# the dialog kit, the home screen's state as the screens read it, the page factories.
set(ALLOWED_widgets ui_kit store filters parser model utils l10n)
# The screens reach one another only through widgets; the settings pages reach the home screen
# through SettingsShell. The shell (main) opens the settings and administration pages.
foreach(_screen data_editor forms views settings admin)
  set(ALLOWED_${_screen} widgets ui_kit store filters parser model utils l10n)
endforeach()
# The user forms check an address by the sign-in form's rule.
list(APPEND ALLOWED_admin sign_in)
set(ALLOWED_main settings admin sign_in widgets ui_kit store filters parser model utils l10n)

if(NOT ROOT)
  message(FATAL_ERROR "ROOT (the checkout to check) is not set")
endif()

file(GLOB_RECURSE _files RELATIVE ${ROOT}
  ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/l10n/*.h ${ROOT}/l10n/*.cpp)
list(SORT _files)
set(_violations 0)
foreach(_file IN LISTS _files)
  if(_file MATCHES "^l10n/")
    set(_layer l10n)
  elseif(_file MATCHES "^src/([^/]+)/")
    set(_layer ${CMAKE_MATCH_1})
  else()
    message("${_file}: lies in no folder of the list")
    math(EXPR _violations "${_violations} + 1")
    continue()
  endif()
  if(NOT DEFINED ALLOWED_${_layer})
    message("${_file}: the folder ${_layer} is missing from the allowed directions")
    math(EXPR _violations "${_violations} + 1")
    continue()
  endif()
  file(STRINGS ${ROOT}/${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _includes)
    if(NOT _line MATCHES "\"([^\"]+)\"")
      continue()
    endif()
    set(_target ${CMAKE_MATCH_1})
    if(NOT _target MATCHES "^([^/]+)/")
      continue() # beside the file
    endif()
    set(_to ${CMAKE_MATCH_1})
    if(_to STREQUAL _layer)
      continue()
    endif()
    list(FIND ALLOWED_${_layer} ${_to} _found)
    if(_found EQUAL -1)
      string(REPLACE ";" ", " _allowed "${ALLOWED_${_layer}}")
      message("${_file}: \"${_target}\" goes upward (${_layer} may include: ${_allowed})")
      math(EXPR _violations "${_violations} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH _files _count)
if(_violations GREATER 0)
  message(FATAL_ERROR "${_violations} include(s) against the allowed directions")
endif()
message("${_count} files, every include goes downward")
