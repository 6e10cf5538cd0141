# The program's images are drawn as SVG in artwork/ and rendered to PNG by
# the build (rsvg-convert, package librsvg2-bin), then compiled into the
# target's resources. A change to an image is one edit of its SVG source.
#
#   rd_artwork_svg(<out-var> <template> <name> [KEY=VALUE ...])
#       Fills the @KEY@ fields of artwork/<template> (a .svg.in file) and
#       puts the path of the filled SVG, named <name>.svg, into <out-var>.
#
#   rd_artwork_frames(<list-var> <template> <alias> <count> <degrees> <size> [KEY=VALUE ...])
#       Appends to <list-var> the IMAGES entries of an animation: frame N (1
#       to count) fills the template with ANGLE = (N - 1) * degrees and is
#       named <alias> with "NN" replaced by the two-digit frame number.
#
#   rd_add_artwork(<target> NAME <resource name> [PREFIX <prefix>]
#                  [IMAGES <alias> <svg> <size> ...] [FILES <alias> <file> ...])
#       Renders each SVG (a file name in artwork/ or a path from
#       rd_artwork_svg) at <size> ("WxH", or "WxH,2x" to add the
#       double-resolution companion "<alias without .png>@2x.png") and
#       compiles the PNGs and the FILES into a resource file <resource name>
#       under <prefix> ("/" by default), linked into <target>. The resource
#       name is what Q_INIT_RESOURCE names in a static library.
#
# Text in an SVG is set in the brand font (artwork/fonts) and in no other:
# the renderer sees only that folder, so that the images do not depend on
# the fonts of the building machine.

find_program(RD_RSVG_CONVERT rsvg-convert)
if(NOT RD_RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert not found: the images are rendered from artwork/*.svg with it "
                        "(Debian package librsvg2-bin; scripts/install-deps installs it)")
endif()

# _rd_write_if_changed(<file> <content>)
# Writes the file only when its content differs, so that a configure step
# that changes nothing leaves it (and every step that depends on it) alone.
# A file written at every configure step and read by configure_file would
# count as an input of the folder's configuration, which the Qt code
# generators of the folder's targets depend on: they would run again after
# every configure step, and then every source that includes a form's
# generated header (ui_*.h) would be compiled again.
function(_rd_write_if_changed file content)
    if(EXISTS "${file}")
        file(READ "${file}" old)
        if(old STREQUAL content)
            return()
        endif()
    endif()
    file(WRITE "${file}" "${content}")
endfunction()

set(RD_ARTWORK_DIR "${CMAKE_SOURCE_DIR}/artwork")
set(RD_ARTWORK_FONTCONFIG "${CMAKE_BINARY_DIR}/artwork/fonts.conf")
_rd_write_if_changed("${RD_ARTWORK_FONTCONFIG}"
    "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n  <dir>${RD_ARTWORK_DIR}/fonts</dir>\n  <cachedir>${CMAKE_BINARY_DIR}/artwork/fontconfig-cache</cachedir>\n</fontconfig>\n")

function(rd_artwork_svg out template name)
    foreach(pair IN LISTS ARGN)
        if(NOT pair MATCHES "^([A-Z_0-9]+)=(.*)$")
            message(FATAL_ERROR "rd_artwork_svg(${name}): \"${pair}\" is not KEY=VALUE")
        endif()
        set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endforeach()
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/artwork-svg")
    configure_file("${RD_ARTWORK_DIR}/${template}" "${dir}/${name}.svg" @ONLY)
    # The filled SVG refers to the glyphs beside it: the renderer reads
    # only files in the SVG's own folder.
    configure_file("${RD_ARTWORK_DIR}/Glyphs.svg" "${dir}/Glyphs.svg" COPYONLY)
    set(${out} "${dir}/${name}.svg" PARENT_SCOPE)
endfunction()

function(rd_artwork_frames list template alias count degrees size)
    set(images ${${list}})
    foreach(frame RANGE 1 ${count})
        math(EXPR angle "(${frame} - 1) * ${degrees}")
        if(frame LESS 10)
            set(frame "0${frame}")
        endif()
        string(REPLACE "NN" "${frame}" name "${alias}")
        string(MAKE_C_IDENTIFIER "${name}" id)
        rd_artwork_svg(svg ${template} ${id} ${ARGN} ANGLE=${angle})
        list(APPEND images ${name} ${svg} ${size})
    endforeach()
    set(${list} ${images} PARENT_SCOPE)
endfunction()

function(rd_add_artwork target)
    cmake_parse_arguments(A "" "NAME;PREFIX" "IMAGES;FILES" ${ARGN})
    if(NOT A_NAME)
        message(FATAL_ERROR "rd_add_artwork(${target}): NAME is required")
    endif()
    if(NOT A_PREFIX)
        set(A_PREFIX "/")
    endif()
    list(LENGTH A_IMAGES count)
    math(EXPR rest "${count} % 3")
    if(NOT rest EQUAL 0)
        message(FATAL_ERROR "rd_add_artwork(${target}): IMAGES takes triples <alias> <svg> <size>")
    endif()
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/artwork/${A_NAME}")
    set(entries "")
    set(outputs "")
    while(A_IMAGES)
        list(POP_FRONT A_IMAGES alias svg size)
        if(NOT IS_ABSOLUTE "${svg}")
            set(svg "${RD_ARTWORK_DIR}/${svg}")
        endif()
        if(NOT size MATCHES "^([0-9]+)x([0-9]+)(,2x)?$")
            message(FATAL_ERROR "rd_add_artwork(${target}): size \"${size}\" of ${alias} is not WxH or WxH,2x")
        endif()
        set(width ${CMAKE_MATCH_1})
        set(height ${CMAKE_MATCH_2})
        set(renders "${alias}|${width}|${height}")
        if(CMAKE_MATCH_3)
            string(REGEX REPLACE "\\.png$" "@2x.png" alias2 "${alias}")
            math(EXPR width2 "${width} * 2")
            math(EXPR height2 "${height} * 2")
            list(APPEND renders "${alias2}|${width2}|${height2}")
        endif()
        # What an SVG refers to (the glyphs, the application icon in the
        # splash logo) is a dependency of its renders too.
        get_filename_component(svg_dir "${svg}" DIRECTORY)
        file(GLOB svg_neighbours "${svg_dir}/*.svg")
        foreach(render IN LISTS renders)
            string(REPLACE "|" ";" render "${render}")
            list(GET render 0 file_alias)
            list(GET render 1 w)
            list(GET render 2 h)
            set(png "${out_dir}/${file_alias}")
            get_filename_component(png_dir "${png}" DIRECTORY)
            add_custom_command(OUTPUT "${png}"
                COMMAND ${CMAKE_COMMAND} -E make_directory "${png_dir}"
                COMMAND ${CMAKE_COMMAND} -E env "FONTCONFIG_FILE=${RD_ARTWORK_FONTCONFIG}"
                        ${RD_RSVG_CONVERT} --width ${w} --height ${h} --format png --output "${png}" "${svg}"
                DEPENDS "${svg}" ${svg_neighbours} "${RD_ARTWORK_FONTCONFIG}" "${RD_ARTWORK_DIR}/fonts/Inter-SemiBold.otf"
                COMMENT "Rendering ${file_alias} (${w} x ${h})"
                VERBATIM)
            string(APPEND entries "    <file alias=\"${file_alias}\">${png}</file>\n")
            list(APPEND outputs "${png}")
        endforeach()
    endwhile()
    while(A_FILES)
        list(POP_FRONT A_FILES alias file)
        if(NOT IS_ABSOLUTE "${file}")
            set(file "${RD_ARTWORK_DIR}/${file}")
        endif()
        string(APPEND entries "    <file alias=\"${alias}\">${file}</file>\n")
        list(APPEND outputs "${file}")
    endwhile()

    set(qrc "${out_dir}/${A_NAME}.qrc")
    _rd_write_if_changed("${qrc}"
        "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"${A_PREFIX}\">\n${entries}  </qresource>\n</RCC>\n")
    set(cpp "${out_dir}/qrc_${A_NAME}.cpp")
    add_custom_command(OUTPUT "${cpp}"
        COMMAND Qt5::rcc --name ${A_NAME} --output "${cpp}" "${qrc}"
        DEPENDS "${qrc}" ${outputs}
        COMMENT "Compiling the resources ${A_NAME}"
        VERBATIM)
    set_source_files_properties("${cpp}" PROPERTIES
        GENERATED TRUE SKIP_AUTOGEN TRUE SKIP_PRECOMPILE_HEADERS TRUE)
    target_sources(${target} PRIVATE "${cpp}")
endfunction()
