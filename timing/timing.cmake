# Sources of the timing libraries: the pure kernels and the stages around them.
set(TIMING_KERNEL_SOURCES
  acf_kernel.cpp
  baud_search_kernel.cpp
)
set(TIMING_STAGE_SOURCES
  acf.cpp
  acf_grading.cpp
  baud_search.cpp
  baud_decision.cpp
)
