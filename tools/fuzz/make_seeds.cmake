# Writes the seed corpus: each text in SEEDS as it is and decompiled again
# (text target; the decompiled sampler songs carry hex blocks and comments
# about their samples), and compiled by SONGC (song target).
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
  execute_process(COMMAND ${SONGC} --decompile ${CORPUS}/song/${name}.bin ${CORPUS}/text/${name}_decompiled.txt
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "seed ${text} does not decompile")
  endif()
endforeach()
