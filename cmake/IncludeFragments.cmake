# Included by a test folder's CMakeLists.txt: registers the tests of every
# *.cmake fragment in that folder, in name order.
file(GLOB _rd_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
list(SORT _rd_fragments)
foreach(_rd_fragment IN LISTS _rd_fragments)
    include(${_rd_fragment})
endforeach()
