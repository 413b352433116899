# The graphic displays of the analysis (paths relative to display/).
set(PLOT_SOURCES
  acf_plot.cpp
)
