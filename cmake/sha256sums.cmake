# Writes DIR/SHA256SUMS: the SHA-256 of each of FILES (names in DIR), one
# "HASH  NAME" line each in the order given, as sha256sum writes and checks.
cmake_minimum_required(VERSION 3.25)
set(sums "")
foreach(name IN LISTS FILES)
  if(NOT EXISTS ${DIR}/${name})
    message(FATAL_ERROR "no ${name} in ${DIR} to sum")
  endif()
  file(SHA256 ${DIR}/${name} hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE ${DIR}/SHA256SUMS.part "${sums}")
file(RENAME ${DIR}/SHA256SUMS.part ${DIR}/SHA256SUMS)
