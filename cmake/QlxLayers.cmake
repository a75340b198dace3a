# Include roots that expose one folder each. A library's own root holds only its folder;
# it sees the folders below it through the roots of the libraries it links, so an include
# of a folder above it (or beside it) is not found and the build stops there.
set(QLX_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)

# qlx_layer_root(<target> <folder>): <folder> is a path under the source tree, such as
# qlxbox/link; <target> gets a root in which only that folder appears, at that path.
function(qlx_layer_root target folder)
  set(root ${QLX_LAYER_ROOTS}/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
