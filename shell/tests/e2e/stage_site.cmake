# Makes the end-to-end site: dist/ as shipped, the test pages, and the Lab page with a probe
# put before its own scripts: zandor-lab/e2e.html (error collector), e2e-load.html (loading),
# e2e-folders.html (the folder steps), e2e-clips.html (clips loaded from a folder),
# e2e-session.html (a session's steps, handed out by the test) and e2e-resume.html (an export
# that goes on after its page process was lost).
file(REMOVE_RECURSE ${OUT})
file(COPY ${DIST}/ DESTINATION ${OUT})
# Test pages replace shipped ones of the same name. file(COPY) skips a file whose time stamp
# equals the one already there (as in a fresh checkout), so those are removed first.
file(GLOB_RECURSE site_files RELATIVE ${SITE} ${SITE}/*)
foreach(f IN LISTS site_files)
  file(REMOVE ${OUT}/${f})
endforeach()
file(COPY ${SITE}/ DESTINATION ${OUT})
file(READ ${DIST}/zandor-lab/index.html lab)
string(FIND "${lab}" "<script" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the Lab page has no script")
endif()
string(SUBSTRING "${lab}" 0 ${at} head)
string(SUBSTRING "${lab}" ${at} -1 rest)
# Each probe comes with the prelude the probes share, in front of the Lab's own scripts.
file(READ ${SITE}/../probe-prelude.js prelude)
foreach(page_probe IN ITEMS e2e:lab e2e-load:load e2e-folders:folders e2e-clips:clips e2e-session:session
                             e2e-resume:resume)
  string(REPLACE ":" ";" pair ${page_probe})
  list(GET pair 0 page)
  list(GET pair 1 probe_name)
  file(READ ${SITE}/../${probe_name}-probe.js probe)
  file(WRITE ${OUT}/zandor-lab/${page}.html "${head}<script>${prelude}${probe}</script>${rest}")
endforeach()
