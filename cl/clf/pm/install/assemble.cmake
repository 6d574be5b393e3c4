# Writes the installation's config.dat: the seed file followed by every
# fragment (*.dat) that other facilities' rules left in FRAGMENTS, in name
# order; and protect.dat from its seed. Files are only replaced when their
# text changes.
#   cmake -DSEED_DIR=... -DFRAGMENTS=... -DOUT_DIR=... -P assemble.cmake
file(READ ${SEED_DIR}/config.dat text)
file(GLOB fragments ${FRAGMENTS}/*.dat)
list(SORT fragments)
foreach(f ${fragments})
  get_filename_component(fname ${f} NAME)
  file(READ ${f} part)
  string(APPEND text "\n# ---- from ${fname} ----\n" "${part}")
endforeach()
file(MAKE_DIRECTORY ${OUT_DIR})
file(WRITE ${OUT_DIR}/config.dat.new "${text}")
file(COPY_FILE ${OUT_DIR}/config.dat.new ${OUT_DIR}/config.dat ONLY_IF_DIFFERENT)
file(REMOVE ${OUT_DIR}/config.dat.new)
file(COPY_FILE ${SEED_DIR}/protect.dat ${OUT_DIR}/protect.dat ONLY_IF_DIFFERENT)
