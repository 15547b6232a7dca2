# Writes the seed corpus: each text in SEEDS as it is (text target) and
# compiled by SONGC (song target).
# Usage: cmake -DSONGC=songc -DSEEDS=dir -DCORPUS=dir -P make_seeds.cmake
file(MAKE_DIRECTORY ${CORPUS}/text ${CORPUS}/song)
file(GLOB texts ${SEEDS}/*.txt)
foreach(text ${texts})
  get_filename_component(name ${text} NAME_WE)
  file(COPY ${text} DESTINATION ${CORPUS}/text)
  execute_process(COMMAND ${SONGC} ${text} ${CORPUS}/song/${name}.bin RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "seed ${text} does not compile")
  endif()
endforeach()
