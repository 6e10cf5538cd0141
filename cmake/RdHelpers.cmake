# Shared build helpers: every library, plug-in, program and test is created
# the same way through these functions.

# --- The application folder -------------------------------------------------
set(RD_BUNDLE_NAME "Vorlix Rovanta Dizidov.app")
set(RD_BUNDLE_DIR "${CMAKE_BINARY_DIR}/bundle/${RD_BUNDLE_NAME}")
set(RD_CONTENTS_DIR "${RD_BUNDLE_DIR}/Contents")
set(RD_MACOS_DIR "${RD_CONTENTS_DIR}/MacOS")
set(RD_PLUGINS_DIR "${RD_CONTENTS_DIR}/PlugIns")
set(RD_RESOURCES_DIR "${RD_CONTENTS_DIR}/Resources")
set(RD_FRAMEWORKS_DIR "${RD_CONTENTS_DIR}/Frameworks")
foreach(dir MACOS PLUGINS RESOURCES FRAMEWORKS)
    file(MAKE_DIRECTORY "${RD_${dir}_DIR}")
endforeach()

# --- The installed application (packaging/) ----------------------------------
# Where the package puts the application folder; the updater installs
# updates there, so the path is fixed and compiled into the base library
# (SystemConfig::GetInstalledApplicationPath).
set(RD_INSTALL_BUNDLE_DIR "/opt/Vorlix/Applications/${RD_BUNDLE_NAME}")
set(RD_INSTALL_CONTENTS_DIR "${RD_INSTALL_BUNDLE_DIR}/Contents")
set(RD_PACKAGE_NAME "vorlix-rovanta-dizidov")
# The desktop entry's and the icon's name.
set(RD_DESKTOP_ID "com.vorlix.RovantaDizidov")

# rd_install_versioned(<template> <installed file>)
# Installs a file configured from a template that names @RD_APP_VERSION@:
# with the build's version, or with the version in the environment variable
# RD_PACKAGE_VERSION when the install step is given one (packaging/make-deb
# stamps packages of other versions from one build that way).
function(rd_install_versioned template destination)
    install(CODE "
        set(RD_APP_VERSION \"${RD_APP_VERSION}\")
        if(NOT \"\$ENV{RD_PACKAGE_VERSION}\" STREQUAL \"\")
            set(RD_APP_VERSION \"\$ENV{RD_PACKAGE_VERSION}\")
        endif()
        message(STATUS \"Installing: \$ENV{DESTDIR}${destination} (version \${RD_APP_VERSION})\")
        configure_file(\"${template}\" \"\$ENV{DESTDIR}${destination}\" @ONLY)
    ")
endfunction()

# --- Warnings, Qt defines and hardening, carried by every target of ours -----
add_library(rd_settings INTERFACE)
# Debian's hardening flags (cmake/RdHardening.cmake).
target_link_libraries(rd_settings INTERFACE rd_hardening)
target_compile_options(rd_settings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>)
target_compile_definitions(rd_settings INTERFACE
    QT_STRICT_ITERATORS
    QT_NO_FOREACH
    QT_DEPRECATED_WARNINGS
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00)

set(RD_PCH_HEADERS
    <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList>
    <QtCore/QVector> <QtCore/QMap> <QtCore/QHash> <QtCore/QVariant>
    <QtCore/QDateTime> <QtCore/QFile> <QtCore/QDir> <QtCore/QFileInfo>
    <QtCore/QMutex> <QtCore/QThread> <QtCore/QTimer> <QtCore/QUrl>
    <QtCore/QXmlStreamReader> <QtCore/QXmlStreamWriter> <string> <memory>
    <vector> <map>)

# --- Precompiled headers ------------------------------------------------------
# One precompiled header, made once by the object library rd_pch, serves every
# library, plug-in, program and benchmark of ours (REUSE_FROM); the tests have
# two of their own (tests/CMakeLists.txt). GCC uses a .gch only when the
# compile flags fit: every macro the header was made with must be defined the
# same way (so rd_pch is made with Qt Core alone, which all our targets link,
# and extra QT_*_LIB macros of a target do not matter: Qt Core's headers never
# test them). Where it does not fit, -Winvalid-pch, which CMake adds, says so.
#
# Small targets (one-source programs, placeholders, small plug-ins) reuse it
# too: made once, the header costs them nothing to build, and loading it is
# cheaper than parsing Qt Core's headers (measured: a one-source plug-in
# compiles in about 0.45 s with it and 1.1 s without).
if(RD_USE_PCH)
    add_library(rd_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_dummy.cpp)
    # Nothing in it for moc.
    set_target_properties(rd_pch PROPERTIES AUTOMOC OFF)
    target_link_libraries(rd_pch PRIVATE rd_settings Qt5::Core)
    target_precompile_headers(rd_pch PRIVATE ${RD_PCH_HEADERS})
endif()

function(_rd_pch target)
    if(RD_USE_PCH)
        target_precompile_headers(${target} REUSE_FROM rd_pch)
    endif()
endfunction()

# rd_add_library(<Name> [SOURCES ...] [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# A shared library lib<Name>.so in the application folder's Frameworks. Without
# SOURCES every .cpp/.h of the current folder is compiled. The export header
# <Name>Export.h defines <NAME>_EXPORT.
function(rd_add_library name)
    cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
    if(NOT A_SOURCES)
        file(GLOB A_SOURCES CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    endif()
    if(NOT A_SOURCES)
        message(STATUS "${name}: no sources yet, not built")
        return()
    endif()
    add_library(${name} SHARED ${A_SOURCES})
    string(TOUPPER ${name} upper)
    generate_export_header(${name}
        BASE_NAME ${upper}
        EXPORT_MACRO_NAME ${upper}_EXPORT
        EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/${name}Export.h)
    target_include_directories(${name} PUBLIC
        ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_LINKS} PRIVATE rd_settings ${A_PRIVATE_LINKS})
    set_target_properties(${name} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY "${RD_FRAMEWORKS_DIR}"
        BUILD_RPATH "$ORIGIN")
    # A symbol the library needs but nothing it links provides fails the link
    # here, not in the first program that loads it.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
    _rd_pch(${name})
endfunction()

# rd_add_static(<Name> SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# A position-independent static library (used for the platform stand-ins).
function(rd_add_static name)
    cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_LINKS} PRIVATE rd_settings ${A_PRIVATE_LINKS})
    _rd_pch(${name})
endfunction()

# rd_add_plugin(<Name> [SOURCES ...] [LINKS ...] [OUTPUT_DIR dir] [NO_PCH])
# A Qt plug-in lib<Name>.so, by default in the application folder's PlugIns.
# NO_PCH: compiled without the precompiled header.
function(rd_add_plugin name)
    cmake_parse_arguments(A "NO_PCH" "OUTPUT_DIR" "SOURCES;LINKS" ${ARGN})
    if(NOT A_SOURCES)
        file(GLOB A_SOURCES CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    endif()
    if(NOT A_OUTPUT_DIR)
        set(A_OUTPUT_DIR "${RD_PLUGINS_DIR}")
    endif()
    add_library(${name} MODULE ${A_SOURCES})
    set_target_properties(${name} PROPERTIES PREFIX "lib")
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE rd_settings ${A_LINKS})
    set_target_properties(${name} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY "${A_OUTPUT_DIR}"
        BUILD_RPATH "$ORIGIN/../Frameworks;${RD_FRAMEWORKS_DIR}")
    if(NOT A_NO_PCH)
        _rd_pch(${name})
    endif()
endfunction()

# rd_add_program(<Name> [SOURCES ...] [LINKS ...] [RESOURCES_FOLDER] [NO_PCH])
# A program in the application folder's MacOS (or Resources) folder.
# NO_PCH: compiled without the precompiled header (a program without Qt,
# which the header's Qt Core compile flags would not fit).
function(rd_add_program name)
    cmake_parse_arguments(A "RESOURCES_FOLDER;GUI;NO_PCH" "" "SOURCES;LINKS" ${ARGN})
    if(NOT A_SOURCES)
        file(GLOB A_SOURCES CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    endif()
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE rd_settings ${A_LINKS})
    if(A_RESOURCES_FOLDER)
        set(out "${RD_RESOURCES_DIR}")
    else()
        set(out "${RD_MACOS_DIR}")
    endif()
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY "${out}"
        BUILD_RPATH "$ORIGIN/../Frameworks;${RD_FRAMEWORKS_DIR}")
    if(NOT A_NO_PCH)
        _rd_pch(${name})
    endif()
endfunction()

# rd_add_qtest(<Name> SOURCES ... [LIBS ...] [LABEL unit|integration|gui|web]
#              [ENV VAR=value ...] [TIMEOUT s] [FIXTURES_REQUIRED ...]
#              [RESOURCE_LOCK ...] [WRAPPER cmd ...])
# A Qt Test program registered with CTest; a QObject::connect warning fails it
# (tests/support/ConnectWarningCheck.h). gui tests run offscreen; web tests
# run under xvfb-run with the web engine's sandbox off. WRAPPER runs the test
# inside another command (for example dbus-run-session).
#
# Every test links the headless Qt modules below; Qt Gui and Widgets (and
# D-Bus) come only with the libraries it tests or its LIBS, so that a
# headless test is a headless program (QTEST_MAIN starts a QCoreApplication
# there). Which of the two test headers it reuses is settled once every
# target is known (rd_assign_test_pch, called at the end of tests/).
set(RD_TEST_QT_LIBS Qt5::Core Qt5::Network Qt5::Xml Qt5::Concurrent Qt5::Test)
set(RD_TEST_BIN_DIR "${CMAKE_BINARY_DIR}/tests/bin")
function(rd_add_qtest name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT"
        "SOURCES;LIBS;ENV;FIXTURES_REQUIRED;RESOURCE_LOCK;WRAPPER" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    if(RD_SANITIZE)
        # Sanitized programs run a few times slower.
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
    endif()
    add_executable(${name} ${T_SOURCES})
    # RdTestRunner (tests/support) fails a test on a QObject::connect warning.
    target_link_libraries(${name} PRIVATE rd_settings ${RD_TEST_QT_LIBS} RdTestRunner ${T_LIBS})
    target_compile_definitions(${name} PRIVATE
        RD_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        RD_BINARY_DIR="${CMAKE_BINARY_DIR}"
        RD_BUNDLE_DIR="${RD_BUNDLE_DIR}"
        RD_TEST_BIN_DIR="${RD_TEST_BIN_DIR}")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_TEST_BIN_DIR}")
    if(RD_USE_PCH)
        set_property(GLOBAL APPEND PROPERTY RD_QTESTS ${name})
        # The test's moc output is empty unless one of its own headers
        # declares a QObject (a test class's moc code is compiled within its
        # own source). An empty one does without the precompiled header,
        # whose loading costs more than the file itself; one with a helper's
        # moc code parses the helper's includes and keeps the header.
        set(helper_moc FALSE)
        foreach(source IN LISTS T_SOURCES)
            if(source MATCHES "\\.h$")
                get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
                file(STRINGS ${source} qobject REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
                if(qobject)
                    set(helper_moc TRUE)
                endif()
            endif()
        endforeach()
        if(NOT helper_moc)
            set_source_files_properties(
                "${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp"
                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
    endif()
    set(cmd $<TARGET_FILE:${name}>)
    set(env QT_QPA_PLATFORM=offscreen)
    if(T_LABEL STREQUAL "web")
        set(cmd xvfb-run -a ${cmd})
        set(env QTWEBENGINE_DISABLE_SANDBOX=1 "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox")
    endif()
    if(RD_SANITIZE)
        # Qt Test's own watchdog (5 minutes by default) gets the same room.
        math(EXPR T_WATCHDOG_MS "${T_TIMEOUT} * 1000")
        list(APPEND env QTEST_FUNCTION_TIMEOUT=${T_WATCHDOG_MS})
    endif()
    if(T_WRAPPER)
        set(cmd ${T_WRAPPER} ${cmd})
    endif()
    add_test(NAME ${name} COMMAND ${cmd})
    set_tests_properties(${name} PROPERTIES
        LABELS "${T_LABEL}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "${env};${T_ENV}")
    if(T_FIXTURES_REQUIRED)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES_REQUIRED}")
    endif()
    if(T_RESOURCE_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
endfunction()

# rd_assign_test_pch(): gives every test of rd_add_qtest the test header that
# fits it: rd_test_pch_gui when Qt Widgets reaches its compile (through its
# LIBS or their public links; a static library's private links do not count),
# rd_test_pch otherwise. Qt Test's headers test QT_NETWORK_LIB, QT_GUI_LIB and
# QT_WIDGETS_LIB, so a header made with other modules than the test's would
# not be used. A test with Qt Gui but not Widgets compiles without one.
function(_rd_reaches_qt_module target module result)
    set(queue ${target})
    set(seen "")
    set(found FALSE)
    while(queue)
        list(POP_FRONT queue item)
        if(item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${item})
        if(item STREQUAL "Qt5::${module}")
            set(found TRUE)
            break()
        endif()
        if(NOT TARGET ${item})
            continue()
        endif()
        get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
        if(item STREQUAL target)
            get_target_property(links ${item} LINK_LIBRARIES)
        endif()
        foreach(link IN LISTS links)
            # Generator expressions ($<LINK_ONLY:...> of static libraries'
            # private links among them) bring no compile definitions.
            if(link AND NOT link MATCHES "^\\$<")
                list(APPEND queue ${link})
            endif()
        endforeach()
    endwhile()
    set(${result} ${found} PARENT_SCOPE)
endfunction()

function(rd_assign_test_pch)
    get_property(tests GLOBAL PROPERTY RD_QTESTS)
    foreach(test IN LISTS tests)
        _rd_reaches_qt_module(${test} Widgets widgets)
        _rd_reaches_qt_module(${test} Gui gui)
        if(widgets)
            target_precompile_headers(${test} REUSE_FROM rd_test_pch_gui)
        elseif(NOT gui)
            target_precompile_headers(${test} REUSE_FROM rd_test_pch)
        endif()
    endforeach()
endfunction()

# rd_add_test_plugin(<Name> SOURCES ... [LIBS ...])
# A Qt plug-in used only by tests; built into the tests' own plug-in folder.
set(RD_TEST_PLUGIN_DIR "${CMAKE_BINARY_DIR}/tests/plugins")
function(rd_add_test_plugin name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    rd_add_plugin(${name} SOURCES ${A_SOURCES} LINKS ${A_LIBS} OUTPUT_DIR "${RD_TEST_PLUGIN_DIR}")
endfunction()
