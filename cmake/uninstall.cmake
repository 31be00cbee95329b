# `make uninstall` (cmake --build <build> --target uninstall): removes what
# the last install from the build directory BUILD_DIR that finished put in
# place, the files of install_manifest.txt and then the folders of
# install_folders.txt that the install made and that are empty, under the
# same DESTDIR as the install.
# It leaves the links to the removed p11-kit module file that someone made
# by hand in p11-kit's configuration, and names them: such a link, left
# dangling, makes p11-kit list no module at all.
cmake_minimum_required(VERSION 3.25)
set(manifest "${BUILD_DIR}/install_manifest.txt")
set(record "${BUILD_DIR}/install_folders.txt")
set(destdir "$ENV{DESTDIR}")

# Left by an install that failed midway; its files are in no manifest.
if(EXISTS "${BUILD_DIR}/install_folders.pending")
  message(STATUS "The last install from ${BUILD_DIR} did not finish: what it put in place is listed nowhere "
                 "and stays (the folders it made are noted in ${BUILD_DIR}/install_folders.pending); "
                 "only an install that finished is taken back.")
endif()

if(NOT EXISTS "${manifest}")
  message(STATUS "Nothing to uninstall: no install from ${BUILD_DIR} (${manifest} does not exist)")
  return()
endif()

set(folders)
if(EXISTS "${record}")
  file(STRINGS "${record}" folders)
  list(POP_FRONT folders first)
  string(REGEX REPLACE "^destdir: " "" installedDestdir "${first}")
  # The paths are listed without DESTDIR: under another one they name other files.
  if(NOT installedDestdir STREQUAL destdir)
    if(installedDestdir STREQUAL "")
      message(FATAL_ERROR "The last install from ${BUILD_DIR} was made without DESTDIR: "
                          "uninstall it without DESTDIR as well. Nothing was removed.")
    endif()
    message(FATAL_ERROR "The last install from ${BUILD_DIR} was made with DESTDIR=${installedDestdir}: "
                        "uninstall it with the same (make uninstall DESTDIR=${installedDestdir}). Nothing was removed.")
  endif()
endif()

file(STRINGS "${manifest}" files)
set(failed)
foreach(file IN LISTS files)
  set(path "${destdir}${file}")
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Removing: ${path}")
    file(REMOVE "${path}")
    # file(REMOVE) says nothing when it cannot.
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
      list(APPEND failed "${path}")
    endif()
  else()
    message(STATUS "Not installed: ${path}")
  endif()
endforeach()

# Deepest first, so that a folder's own made folders go before it.
list(SORT folders ORDER DESCENDING)
set(kept)
foreach(folder IN LISTS folders)
  set(path "${destdir}${folder}")
  string(REGEX REPLACE "(.)/$" "\\1" path "${path}")  # "/" under a DESTDIR
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    # rmdir removes a folder only while it is empty.
    execute_process(COMMAND rmdir -- "${path}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      message(STATUS "Removing folder: ${path}")
    else()
      message(STATUS "Keeping folder: ${path} (not empty)")
      list(APPEND kept "${folder}")
    endif()
  endif()
endforeach()
if(EXISTS "${record}")
  set(text "destdir: ${destdir}\n")
  foreach(folder IN LISTS kept)
    string(APPEND text "${folder}\n")
  endforeach()
  file(WRITE "${record}" "${text}")
endif()

# Links made by hand to what was removed, where p11-kit looks for module
# files: the system's folder and the user's (also the one who ran sudo). A
# staged install (DESTDIR) is no file that these name.
if(destdir STREQUAL "")
  set(places /etc/pkcs11/modules)
  if(NOT "$ENV{XDG_CONFIG_HOME}" STREQUAL "")
    list(APPEND places "$ENV{XDG_CONFIG_HOME}/pkcs11/modules")
  endif()
  if(NOT "$ENV{HOME}" STREQUAL "")
    list(APPEND places "$ENV{HOME}/.config/pkcs11/modules")
  endif()
  if(NOT "$ENV{SUDO_USER}" STREQUAL "")
    execute_process(COMMAND getent passwd "$ENV{SUDO_USER}" OUTPUT_VARIABLE entry ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE ":" ";" entry "${entry}")
    list(LENGTH entry fields)
    if(fields GREATER 5)
      list(GET entry 5 sudoHome)
      list(APPEND places "${sudoHome}/.config/pkcs11/modules")
    endif()
  endif()
  list(REMOVE_DUPLICATES places)

  set(links)
  foreach(place IN LISTS places)
    file(GLOB entries LIST_DIRECTORIES true "${place}/*")
    foreach(entry IN LISTS entries)
      if(NOT IS_SYMLINK "${entry}")
        continue()
      endif()
      file(READ_SYMLINK "${entry}" target)
      if(NOT IS_ABSOLUTE "${target}")
        set(target "${place}/${target}")
      endif()
      cmake_path(NORMAL_PATH target)
      if(target IN_LIST files)
        list(APPEND links "${entry}")
      endif()
    endforeach()
  endforeach()
  if(links)
    message(STATUS "")
    message(STATUS "These links to the removed module file were made by hand; while they are there, "
                   "p11-kit lists no module at all. Remove them (as their owner, or as root):")
    foreach(link IN LISTS links)
      message(STATUS "  rm '${link}'")
    endforeach()
  endif()
endif()

if(failed)
  string(REPLACE ";" "\n  " failed "${failed}")
  message(FATAL_ERROR "Could not remove (run it as the user who installed, or as root):\n  ${failed}")
endif()
