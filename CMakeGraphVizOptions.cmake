# What `cmake --preset dev --graphviz=layers.dot` draws: the program's own libraries and the
# arrows between them (the layers), without Qt, the tests and the benchmarks.
set(GRAPHVIZ_GRAPH_NAME "dravok")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "_tests$" "^bench_" "^bare_window$" "^first_paint$" "^fake_parport$"
    "^dravok_help$" "_resources_")
