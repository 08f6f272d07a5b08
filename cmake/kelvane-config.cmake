# CMake package of kelvane, the page library: find_package(kelvane) gives kelvane::kelvane.
include(${CMAKE_CURRENT_LIST_DIR}/kelvane-targets.cmake)
