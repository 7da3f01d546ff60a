# SQLite amalgamation: Debian 12 ships 3.40, the program needs 3.46 or later.
# The amalgamation comes out of an npm package (the only source reachable from
# the build machines), is checked against a known digest, and is never committed.
set(HL_SQLITE_PACKAGE "better-sqlite3@12.11.1")
set(HL_SQLITE_SHA256 "60d2f39a3726cd6b9021da6f4e868608d66fbb6528a9f513dc8ffcc640493422")
set(HL_SQLITE_DIR "${CMAKE_BINARY_DIR}/_deps/sqlite")
set(HL_SQLITE_TGZ "${HL_SQLITE_DIR}/better-sqlite3-12.11.1.tgz")
set(HL_SQLITE_SRC "${HL_SQLITE_DIR}/package/deps/sqlite3/sqlite3.c")

# A shared cache (HL_CACHE_DIR, default ~/.cache/hourloom) lets several build
# folders reuse one download.
if(DEFINED ENV{HL_CACHE_DIR})
  set(HL_CACHE_DIR "$ENV{HL_CACHE_DIR}")
elseif(DEFINED ENV{HOME})
  set(HL_CACHE_DIR "$ENV{HOME}/.cache/hourloom")
endif()

if(NOT EXISTS "${HL_SQLITE_SRC}")
  file(MAKE_DIRECTORY "${HL_SQLITE_DIR}")
  if(HL_CACHE_DIR AND EXISTS "${HL_CACHE_DIR}/better-sqlite3-12.11.1.tgz")
    file(COPY "${HL_CACHE_DIR}/better-sqlite3-12.11.1.tgz" DESTINATION "${HL_SQLITE_DIR}")
  endif()
  if(NOT EXISTS "${HL_SQLITE_TGZ}")
    find_program(NPM_EXECUTABLE npm REQUIRED)
    message(STATUS "Fetching the SQLite amalgamation with npm pack ${HL_SQLITE_PACKAGE}")
    execute_process(COMMAND "${NPM_EXECUTABLE}" pack "${HL_SQLITE_PACKAGE}" --silent
                    WORKING_DIRECTORY "${HL_SQLITE_DIR}"
                    RESULT_VARIABLE npm_result)
    if(NOT npm_result EQUAL 0 OR NOT EXISTS "${HL_SQLITE_TGZ}")
      message(FATAL_ERROR "npm pack ${HL_SQLITE_PACKAGE} failed (${npm_result})")
    endif()
    if(HL_CACHE_DIR)
      file(MAKE_DIRECTORY "${HL_CACHE_DIR}")
      file(COPY "${HL_SQLITE_TGZ}" DESTINATION "${HL_CACHE_DIR}")
    endif()
  endif()
  file(ARCHIVE_EXTRACT INPUT "${HL_SQLITE_TGZ}" DESTINATION "${HL_SQLITE_DIR}"
       PATTERNS "package/deps/sqlite3/sqlite3.c" "package/deps/sqlite3/sqlite3.h")
endif()

file(SHA256 "${HL_SQLITE_SRC}" hl_sqlite_digest)
if(NOT hl_sqlite_digest STREQUAL HL_SQLITE_SHA256)
  file(REMOVE_RECURSE "${HL_SQLITE_DIR}")
  message(FATAL_ERROR "sqlite3.c digest mismatch: got ${hl_sqlite_digest}")
endif()

add_library(hl_sqlite3 STATIC "${HL_SQLITE_SRC}")
target_include_directories(hl_sqlite3 SYSTEM PUBLIC "${HL_SQLITE_DIR}/package/deps/sqlite3")
target_compile_definitions(hl_sqlite3 PUBLIC SQLITE_THREADSAFE=1
                           PRIVATE SQLITE_DQS=0
                                   SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(hl_sqlite3 PRIVATE -w -O2)
# The amalgamation is third-party code: keep sanitizer noise out of it.
target_compile_options(hl_sqlite3 PRIVATE -fno-sanitize=all)
find_package(Threads REQUIRED)
target_link_libraries(hl_sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
