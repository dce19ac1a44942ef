# The engine's layers, bottom first. Each layer is a static library that
# links only the layers under it, so a call from a lower layer into a higher
# one fails to link (the ulno_ambrel_link_<layer> programs link each layer's
# every object), and the test ambrel_layers checks every #include of
# src/ambrel against this table.
#
# An entry names a folder (ending in "/") or one file, without extension,
# relative to src/ambrel/. A file belongs to the layer of its longest
# matching entry; the few files that sit with their namespace's folder but
# in a lower layer (plain value and error types, the storage layout of a
# module's columns) or a higher one (a job that needs the layers above) are
# named one by one.
set(ULNO_AMBREL_LAYERS values storage op_set changes document)

# Plain values, ids and errors: the types every layer shares.
set(ULNO_AMBREL_LAYER_values
  types exid value scalar_forms text_value text_encoding sequence_tree debug_form clock
  marks hydrate error error/
  op_set2/types op_set2/types/ op_set2/meta op_set2/op/op_builder op_set2/op_set/id_hash
  op_set2/op_set/op_iter/read_op_error op_set2/change/collector op_set2/change/collector/error
  change_graph/missing_dep change_graph/hash_index patches/patch)

# The storage format: chunks, columns, change, document and bundle chunks,
# the change-column decoders, and the column layouts of the op set and the
# change graph that a document chunk is checked against.
set(ULNO_AMBREL_LAYER_storage
  storage/ storage/load/error storage/load/verification_mode columnar/ change
  op_set2/columns/layout change_graph/validate)

# The operation set: op rows, their columns, indexes and iterators.
set(ULNO_AMBREL_LAYER_op_set
  op_set2/ iter/tools)

# The change graph, the change collector, building and loading changes, and
# rebuilding a document chunk's parts.
set(ULNO_AMBREL_LAYER_changes
  change_graph change_graph/ op_set2/change/ storage/load/ storage/bundle/to_changes
  storage/document/reconstruct)

# The document: the document object and its load, transactions, applying
# change batches, patches and the diff iterators.
set(ULNO_AMBREL_LAYER_document
  ambrel ambrel/ transaction/ iter/ auto_commit load_options change_queue patches/patch_log
  op_set2/change/batch op_set2/change/batch/)

# Sets OUT to the layer of PATH (relative to src/ambrel/, with extension),
# or to "" when no entry matches.
function(ulno_ambrel_layer_of path out)
  string(REGEX REPLACE "\\.[^./]*$" "" stem "${path}")
  set(best "")
  set(best_len -1)
  foreach(layer IN LISTS ULNO_AMBREL_LAYERS)
    foreach(entry IN LISTS ULNO_AMBREL_LAYER_${layer})
      string(LENGTH "${entry}" len)
      set(hit FALSE)
      if(entry MATCHES "/$")
        string(FIND "${stem}" "${entry}" at)
        if(at EQUAL 0)
          set(hit TRUE)
        endif()
      elseif(stem STREQUAL entry)
        set(hit TRUE)
      endif()
      if(hit AND len GREATER best_len)
        set(best ${layer})
        set(best_len ${len})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()
