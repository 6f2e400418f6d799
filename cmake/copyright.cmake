# Writes the package's copyright file in Debian's machine-readable format
# (copyright-format 1.0), with the text of LICENSE as its licence.
#   cmake -DLICENSE=<LICENSE> -DOUTPUT=<copyright> -P copyright.cmake
file(READ "${LICENSE}" licence)
# The first lines name the licence and the holders; the fields say them.
string(FIND "${licence}" "Permission is hereby granted" first)
if(first LESS 0)
  message(FATAL_ERROR "${LICENSE} is not the MIT licence text this script expects")
endif()
string(SUBSTRING "${licence}" ${first} -1 text)
string(STRIP "${text}" text)
# Each line indented by one space; an empty line is written " .".
string(REPLACE "\n\n" "\n.\n" text "${text}")
string(REPLACE "\n" "\n " body " ${text}")
file(WRITE "${OUTPUT}"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: arctools
Upstream-Contact: arctools authors <arctools@users.noreply.github.com>

Files: *
Copyright: 2026 the arctools authors
License: Expat

License: Expat
${body}\n")
