# Fails when a test's name, as CTest lists it, shows no words for its case:
# the bytes of a parameter object (a parameter type without a printer) or a
# bare case number (no name generator). Run by CTest as
#   cmake -DCTEST=<ctest> -DBUILD_DIR=<build dir> -P case_names.cmake
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD_DIR}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed:\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(unreadable "")
foreach(line IN LISTS lines)
  if(line MATCHES "Test +#[0-9]+: " AND
     (line MATCHES "byte object <" OR line MATCHES "GetParam\\(\\)" OR line MATCHES "/[0-9]+$"))
    string(APPEND unreadable "${line}\n")
  endif()
endforeach()
if(unreadable)
  message(FATAL_ERROR "Parameterised cases without a name in words (give the parameter type a "
                      "PrintTo and INSTANTIATE_TEST_SUITE_P a name generator, and discover the "
                      "suite with NO_PRETTY_VALUES):\n${unreadable}")
endif()
