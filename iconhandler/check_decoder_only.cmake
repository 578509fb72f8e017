# Fails when the icon handler module holds any of the encoder's operations.
execute_process(COMMAND ${NM} --defined-only ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
foreach(name CreateEncoder DestroyEncoder OpenEncodeOutput SetEncodeOptions BeginImage WritePixels
        GetOutputSize ReadOutput)
  if(symbols MATCHES "[ _]${name}[\r\n]")
    message(FATAL_ERROR "the module holds the encoder operation ${name}")
  endif()
endforeach()
message(STATUS "no encoder operation in ${MODULE}")
