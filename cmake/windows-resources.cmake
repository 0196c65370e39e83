# The Windows program's resources: version information, the icon drawn from the page's own
# SVG at the sizes the shell asks for, and the application manifest.
set(CORVANE_COMPANY "Brenlow")
set(CORVANE_DESCRIPTION "Corvane: stop a misbehaving program without harming the system")

enable_language(RC)
find_program(CORVANE_RSVG rsvg-convert REQUIRED)
find_program(CORVANE_ICOTOOL icotool REQUIRED)

function(corvane_windows_resources target)
    set(svg ${PROJECT_SOURCE_DIR}/frontend/assets/icons/corvane.svg)
    set(icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icon)
    set(CORVANE_ICON ${icon_dir}/corvane.ico)
    # The manifest names the project's version, as VERSIONINFO does.
    set(CORVANE_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/corvane.manifest)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources/corvane.manifest.in ${CORVANE_MANIFEST}
        @ONLY)
    set(pngs)
    set(render)
    foreach(size 16 20 24 32 40 48 64 256)
        if(NOT size EQUAL 256)
            list(APPEND pngs ${icon_dir}/${size}.png)
        endif()
        list(APPEND render COMMAND ${CORVANE_RSVG} -w ${size} -h ${size} -o ${icon_dir}/${size}.png ${svg})
    endforeach()
    add_custom_command(OUTPUT ${CORVANE_ICON}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
        ${render}
        # Large sizes stay PNG inside the icon file, as the shell reads them since Vista.
        COMMAND ${CORVANE_ICOTOOL} -c -o ${CORVANE_ICON} --raw=${icon_dir}/256.png ${pngs}
        DEPENDS ${svg}
        VERBATIM)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/corvane.rc)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources/corvane.rc.in ${rc} @ONLY)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${CORVANE_ICON};${CORVANE_MANIFEST}")
    target_sources(${target} PRIVATE ${rc})
endfunction()
