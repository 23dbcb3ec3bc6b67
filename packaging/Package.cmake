# The Debian package: what `cmake --install` puts under /usr, and the files a
# Debian package carries besides (manual pages, AppStream metadata, icons in
# the theme's sizes, copyright and changelog). scripts/package.sh builds it.

# The project has no public site yet: whoever publishes it sets these, which
# the metadata, the copyright file and the package's control file name.
set(QELVANE_HOMEPAGE "https://qelvane.org" CACHE STRING "The project's home page (AppStream, package control file)")
set(QELVANE_MAINTAINER "qelvane developers <maintainers@qelvane.org>" CACHE STRING "The package's maintainer")

# The release the version names; kept beside it so that a rebuild of the same
# release makes the same files.
set(QELVANE_RELEASE_DATE "2026-12-13")
set(QELVANE_RELEASE_CHANGELOG_DATE "Sun, 13 Dec 2026 12:00:00 +0000")

set(generated "${CMAKE_BINARY_DIR}/packaging")
configure_file(packaging/org.qelvane.qelvane.metainfo.xml.in "${generated}/org.qelvane.qelvane.metainfo.xml" @ONLY)
configure_file(packaging/copyright "${generated}/copyright" @ONLY)

# Manual pages and the changelog, compressed as Debian keeps them (-n: no name
# or time stamp, so that the same sources make the same bytes).
set(compressed)
foreach(source IN ITEMS man/qelvane.1 man/qelvane-render.1 changelog)
    get_filename_component(name "${source}" NAME)
    configure_file("packaging/${source}.in" "${generated}/${name}" @ONLY)
    add_custom_command(OUTPUT "${generated}/${name}.gz"
        COMMAND gzip -9n -f -k "${generated}/${name}"
        DEPENDS "${generated}/${name}"
        VERBATIM)
    list(APPEND compressed "${generated}/${name}.gz")
endforeach()

# The icon in the sizes menus and software centres ask the theme for.
set(QELVANE_ICON_SIZES 16 22 24 32 48 64 128 256)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icons)
foreach(size IN LISTS QELVANE_ICON_SIZES)
    set(icon "${generated}/icons/${size}x${size}/qelvane.png")
    add_custom_command(OUTPUT "${icon}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated}/icons/${size}x${size}"
        COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -o "${icon}" "${PROJECT_SOURCE_DIR}/packaging/qelvane.svg"
        DEPENDS packaging/qelvane.svg
        VERBATIM)
    list(APPEND icons "${icon}")
    install(FILES "${icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()

add_custom_target(qelvane-package-files ALL DEPENDS ${compressed} ${icons})

install(FILES "${generated}/qelvane.1.gz" "${generated}/qelvane-render.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${generated}/org.qelvane.qelvane.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${generated}/copyright" "${generated}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The framework's bundles and the app are installed as files, which an install
# with --strip (as CPack's) does not strip as it does the targets; these are
# stripped as Debian strips binaries.
install(CODE "set(qelvane_strip \"${CMAKE_STRIP}\")")
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
        set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
        file(GLOB_RECURSE binaries
            "${root}/lib/lv2/qelvane.lv2/*.so" "${root}/lib/lv2/qelvane.lv2/qelvane-sofa-reader"
            "${root}/lib/vst3/qelvane.vst3/*.so" "${root}/lib/vst3/qelvane.vst3/*/qelvane-sofa-reader")
        foreach(binary IN LISTS binaries ITEMS "${root}/bin/qelvane" "${root}/bin/qelvane-render"
                                               "${root}/libexec/qelvane/qelvane-sofa-reader")
            execute_process(COMMAND "${qelvane_strip}" --strip-unneeded --remove-section=.comment
                                    --remove-section=.note "${binary}" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qelvane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QELVANE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QELVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "polyphonic synthesizer whose voices orbit the listener")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "qelvane is a small polyphonic synthesizer. Each of its sixteen voices is two
oscillators, white noise, a drive and a low-pass filter, and travels on its
own orbit around the listener in a small 3-D space; the window shows the
voices as orbs, and one grabbed with the mouse stays where it is put.

The voices can be heard in stereo, on headphones in three dimensions from
measured head responses (SOFA files), or as AmbiX ambisonics.

This package holds the standalone app (JACK or ALSA), the LV2 and VST3
plug-ins, and qelvane-render, which plays MIDI files into WAV files without
a display.")

# The libraries the binaries link are found by dpkg-shlibdeps. The framework
# opens the X libraries at run time instead, where dpkg-shlibdeps cannot see
# them, so those are named here; JACK too is opened at run time, and the app
# also plays through ALSA without it. The dummy head for headphones 3-D is a
# data file of libmysofa-utils.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libmysofa-utils, libjack-jackd2-0 | libjack0")

include(CPack)
