# Fails when a file of src/ or l10n/ includes a folder above its own: the one list of the allowed
# directions. A folder reaches only those named on its line (and itself); a folder missing from
# the list is an error too, so a new folder takes its place here first. A file belongs to the
# deepest listed folder that holds it, so the sub-folders listed below are folders of their own;
# the others belong to the folder above them. The list itself must not go round: two folders that
# may include each other are an error.
#
#   cmake -DROOT=<checkout> -P scripts/include_directions.cmake
#
# From the bottom up: texts, utilities, the shared model, the expression language and the
# metadata parser, the stores and service clients, the screens' kit, the sign-in screens, the
# settings pages, the other screens.
cmake_minimum_required(VERSION 3.20)

set(ALLOWED_l10n "")
set(ALLOWED_utils l10n)
set(ALLOWED_model utils l10n)
set(ALLOWED_parser model utils l10n)
set(ALLOWED_filters model utils l10n)
set(_below_store filters parser model utils l10n)
# The stores, bottom up: the local files, the back store's interface and records, the cloud back
# store with its service clients and sign-in, the store-wide parts (the registry, the back-store
# factory, constraints, metrics, live updates), the asynchronous store, the facade.
set(ALLOWED_store/files ${_below_store})
set(ALLOWED_store/back store/files ${_below_store})
set(ALLOWED_store/back/impl store/back store/files ${_below_store})
set(ALLOWED_store store/back/impl store/back store/files ${_below_store})
set(ALLOWED_store/async store store/back/impl store/back store/files ${_below_store})
set(ALLOWED_store/front store/async store store/back/impl store/back store/files ${_below_store})
set(_stores store/front store/async store store/back/impl store/back store/files)
# Theme, dialogs, notices, navigation, icons: what every screen builds with; no store.
set(ALLOWED_ui_kit utils l10n)
set(ALLOWED_sign_in ui_kit ${_stores} ${_below_store})
# What more than one screen uses: file fields and viewers, the camera, reference picking, the
# expression builder, the columns editor, date pickers, the action launcher and removal controller,
# the home screen's state as the screens read it, the page factories.
set(_below_screens widgets ui_kit ${_stores} ${_below_store})
set(ALLOWED_widgets ui_kit ${_stores} ${_below_store})
# The screens reach one another only through widgets; the settings pages reach the home screen
# through SettingsShell. The shell (main) opens the settings and administration pages.
foreach(_screen forms views settings admin)
  set(ALLOWED_${_screen} ${_below_screens})
endforeach()
# The user forms check an address by the sign-in form's rule.
list(APPEND ALLOWED_admin sign_in)
# The data management page over its grid (the grid with its cells), its transfer, wizard, report
# and sheet editor pages.
set(ALLOWED_data_editor/viewer ${_below_screens})
set(ALLOWED_data_editor/transfer ${_below_screens})
set(ALLOWED_data_editor/csv data_editor/transfer ${_below_screens})
set(ALLOWED_data_editor/pdf data_editor/viewer ${_below_screens})
set(ALLOWED_data_editor/sheet_editor data_editor/viewer ${_below_screens})
set(ALLOWED_data_editor data_editor/viewer data_editor/transfer data_editor/csv data_editor/pdf
    data_editor/sheet_editor ${_below_screens})
set(ALLOWED_main settings admin sign_in ${_below_screens})

# Files that stand lower than the folder that holds them: a record of the model that the back
# store's interface carries, kept beside the stores.
set(LAYER_src/store/custom_file_state.h model)

# Headers that only the named folders include, whatever their folders may reach: the screens
# reach the asynchronous store through its facade (store/front/front_store.h).
set(ONLY_store/async/async_store.h ${_stores})

if(NOT ROOT)
  message(FATAL_ERROR "ROOT (the checkout to check) is not set")
endif()

set(_violations 0)

# Every listed folder, deepest first, so that a path takes the deepest one that holds it.
get_cmake_property(_variables VARIABLES)
set(_layers)
foreach(_variable IN LISTS _variables)
  if(_variable MATCHES "^ALLOWED_(.+)$")
    list(APPEND _layers ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT _layers ORDER DESCENDING)

# The allowed directions go one way only: no folder reaches itself through them.
foreach(_layer IN LISTS _layers)
  set(_reached)
  set(_pending ${ALLOWED_${_layer}})
  while(_pending)
    list(POP_FRONT _pending _next)
    if(_next IN_LIST _reached)
      continue()
    endif()
    list(APPEND _reached ${_next})
    if(_next STREQUAL _layer)
      message("the allowed directions go round: ${_layer} reaches itself")
      math(EXPR _violations "${_violations} + 1")
      break()
    endif()
    list(APPEND _pending ${ALLOWED_${_next}})
  endwhile()
endforeach()

# The listed folder of a path relative to src/ (or l10n), in _out; empty when none holds it.
function(layer_of _path _out)
  if(_path MATCHES "^l10n/")
    set(${_out} l10n PARENT_SCOPE)
    return()
  endif()
  foreach(_layer IN LISTS _layers)
    if(_path MATCHES "^${_layer}/")
      set(${_out} ${_layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${_out} "" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE _files RELATIVE ${ROOT}
  ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/l10n/*.h ${ROOT}/l10n/*.cpp)
list(SORT _files)
foreach(_file IN LISTS _files)
  if(DEFINED LAYER_${_file})
    set(_layer ${LAYER_${_file}})
  elseif(_file MATCHES "^l10n/")
    set(_layer l10n)
  elseif(_file MATCHES "^src/([^/]+/.+)$")
    layer_of(${CMAKE_MATCH_1} _layer)
  else()
    set(_layer "")
  endif()
  if(NOT _layer)
    if(_file MATCHES "^src/([^/]+)/")
      message("${_file}: the folder ${CMAKE_MATCH_1} is missing from the allowed directions")
    else()
      message("${_file}: lies in no folder of the list")
    endif()
    math(EXPR _violations "${_violations} + 1")
    continue()
  endif()
  file(STRINGS ${ROOT}/${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _includes)
    if(NOT _line MATCHES "\"([^\"]+)\"")
      continue()
    endif()
    set(_target ${CMAKE_MATCH_1})
    if(NOT _target MATCHES "/")
      continue() # beside the file
    endif()
    if(DEFINED LAYER_src/${_target})
      set(_to ${LAYER_src/${_target}})
    else()
      layer_of(${_target} _to)
    endif()
    if(NOT _to)
      message("${_file}: \"${_target}\" names no folder of the list")
      math(EXPR _violations "${_violations} + 1")
      continue()
    endif()
    if(DEFINED ONLY_${_target})
      list(FIND ONLY_${_target} ${_layer} _found)
      if(_found EQUAL -1)
        string(REPLACE ";" ", " _only "${ONLY_${_target}}")
        message("${_file}: \"${_target}\" is included only from ${_only}")
        math(EXPR _violations "${_violations} + 1")
        continue()
      endif()
    endif()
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
