# CPack's post-build step for the Debian packages: CPack gives a package that
# holds a library under /usr/lib a postinst and a postrm that only run
# ldconfig, which the package's ldconfig trigger (cmake/debian/triggers) does
# already, and Debian asks to leave that to the trigger. A package with those
# two scripts is packed again without them; nothing else in it changes, and a
# maintainer script that does anything else is kept.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  set(repack FALSE)
  foreach(script_action IN ITEMS postinst:configure postrm:remove)
    string(REPLACE ":" ";" script_action ${script_action})
    list(GET script_action 0 script)
    list(GET script_action 1 action)
    set(cpacks "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"${action}\" ]; then\n\tldconfig\nfi\n")
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} text)
      if(text STREQUAL cpacks)
        file(REMOVE ${tree}/DEBIAN/${script})
        set(repack TRUE)
      endif()
    endif()
  endforeach()
  if(repack)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${tree} ${deb}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
