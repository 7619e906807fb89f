# SPDX-License-Identifier: MIT
# The calibrator's layers, from the ground up: each a folder of calibrate/
# whose sources may include, by a bare name or by a relative path past the
# include path, only a file of their own folder or of one below it.  Run
# by include() at configure, or by cmake -DCALIBRATE_DIR=... -P.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
set(calibrate_layers core system report shell modes)

function(calibrate_check_includes dir)
  set(below)
  foreach(layer IN LISTS calibrate_layers)
    list(APPEND below ${layer})
    file(GLOB sources ${dir}/${layer}/*.cpp ${dir}/${layer}/*.hpp)
    foreach(source IN LISTS sources)
      file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" name "${line}")
        # Where the compiler finds it: beside the source, else on a layer's
        # include path; the program's own headers are no layer's.
        get_filename_component(found ${dir}/${layer}/${name} ABSOLUTE)
        if(NOT EXISTS ${found})
          set(found)
          foreach(other IN LISTS calibrate_layers)
            if(EXISTS ${dir}/${other}/${name})
              set(found ${dir}/${other}/${name})
            endif()
          endforeach()
        endif()
        if(NOT found)
          continue()
        endif()
        get_filename_component(folder ${found} DIRECTORY)
        file(RELATIVE_PATH folder ${dir} ${folder})
        if(NOT folder IN_LIST below)
          file(RELATIVE_PATH shown ${dir} ${source})
          message(FATAL_ERROR "calibrate/${shown} includes \"${name}\", of calibrate/${folder}: "
              "the ${layer} layer may include only ${below}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

calibrate_check_includes(${CALIBRATE_DIR})
