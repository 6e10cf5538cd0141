# Debian's hardening flags for everything of ours that is compiled and
# linked, as the interface target rd_hardening (carried by rd_settings, so by
# every library, plug-in, program, test and benchmark; the precompiled
# headers are made with the same flags as the targets that reuse them).
# Several of our programs run as root (the package installer, the
# network-settings helper, the login-item helper's installer commands) and
# load our libraries, and the package tools check every program and library
# of the package.
#
# The flags are the hardening part of what dpkg-buildflags gives with every
# hardening feature on (DEB_BUILD_MAINT_OPTIONS=hardening=+all), so that they
# follow the Debian release the tree is built on:
#   - _FORTIFY_SOURCE (checked versions of the C library's string and memory
#     functions), for the build types that optimise only: it needs
#     optimisation, and under the sanitizers it is left out, since the
#     checked functions pass by the sanitizers' own checks;
#   - the stack protector, and the format checks (-Wformat,
#     -Werror=format-security);
#   - relro and -z now (the dynamic linker resolves every symbol at start and
#     the relocation tables become read-only);
#   - position-independent programs (CMAKE_POSITION_INDEPENDENT_CODE, with
#     -pie at link time).
# The configure step fails when dpkg-buildflags is missing (package
# dpkg-dev, see scripts/install-deps) or gives none of these.

find_program(RD_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT RD_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) is missing: the build takes Debian's hardening flags from it")
endif()

# _rd_buildflags(<variable> <flag kind> <regex>)
# The words of "dpkg-buildflags --get <flag kind>" that match the regex.
function(_rd_buildflags variable kind regex)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${RD_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags
        ERROR_VARIABLE errors
        RESULT_VARIABLE result
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${result}): ${errors}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags INCLUDE REGEX "${regex}")
    set(${variable} ${flags} PARENT_SCOPE)
endfunction()

_rd_buildflags(_rd_fortify CPPFLAGS "^-D_FORTIFY_SOURCE=[0-9]+$")
_rd_buildflags(_rd_compile_hardening CXXFLAGS
    "^(-fstack-protector.*|-fstack-clash-protection|-fcf-protection.*|-mbranch-protection=.*|-Wformat|-Werror=format-security)$")
_rd_buildflags(_rd_link_hardening LDFLAGS "^-Wl,-z,(relro|now)$")

set(_rd_stack_protector ${_rd_compile_hardening})
list(FILTER _rd_stack_protector INCLUDE REGEX "^-fstack-protector")
if(NOT _rd_fortify OR NOT _rd_stack_protector OR NOT "-Wl,-z,relro" IN_LIST _rd_link_hardening
   OR NOT "-Wl,-z,now" IN_LIST _rd_link_hardening)
    message(FATAL_ERROR "dpkg-buildflags gives no complete set of hardening flags "
        "(_FORTIFY_SOURCE: \"${_rd_fortify}\"; compile: \"${_rd_compile_hardening}\"; "
        "link: \"${_rd_link_hardening}\"): is hardening switched off in a buildflags.conf?")
endif()

include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE _rd_pie_output LANGUAGES C CXX)
if(NOT CMAKE_C_LINK_PIE_SUPPORTED OR NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "The linker cannot make position-independent programs: ${_rd_pie_output}")
endif()

add_library(rd_hardening INTERFACE)
target_compile_options(rd_hardening INTERFACE ${_rd_compile_hardening})
target_link_options(rd_hardening INTERFACE ${_rd_link_hardening})
string(REGEX REPLACE "^-D" "" _rd_fortify "${_rd_fortify}")
if(RD_SANITIZE)
    set(_rd_fortify_shown "no ${_rd_fortify} (sanitizers)")
else()
    target_compile_definitions(rd_hardening INTERFACE
        $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${_rd_fortify}>)
    set(_rd_fortify_shown "${_rd_fortify} in the optimised build types")
endif()
list(JOIN _rd_compile_hardening " " _rd_shown)
list(JOIN _rd_link_hardening " " _rd_link_shown)
message(STATUS "Hardening: ${_rd_shown} ${_rd_link_shown}, position-independent programs, ${_rd_fortify_shown}")
