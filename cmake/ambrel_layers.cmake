# The engine's layers, bottom first: src/ambrel/<layer>/ holds each, and
# inside it the files keep their module paths (ambrel::op_set2::op_set is
# src/ambrel/operations/op_set2/op_set.hpp). A module whose parts serve
# different layers is split between them: the plain value and error types of
# op_set2 are in values/op_set2/, its change collector in changes/op_set2/.
#
#   values          plain values, ids and errors every layer shares: types,
#                   values, clocks, marks, hydrated values, patches, the
#                   engine's errors, op types and the bare op (OpBuilder)
#   storage_format  chunks, columns, change, document and bundle chunks, the
#                   change-column decoders, the column layouts a document
#                   chunk is checked against, the load budget
#   operations      the operation set: op rows, their columns, indexes and
#                   iterators
#   changes         the change graph, the change collector, building and
#                   loading changes, rebuilding a document chunk's parts
#   document        the document object and its load, transactions,
#                   applying change batches, the patch log, the diff
#                   iterators
#
# A layer may include and call only itself and the layers under it. Each is
# a static library linked only to the layers under it, so a call that runs
# up fails to link (the ulno_ambrel_link_<layer> programs link each layer's
# every object), and the ambrel_layers test checks every #include.
set(ULNO_AMBREL_LAYERS values storage_format operations changes document)
