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
file(READ ${SITE}/../lab-probe.js probe)
string(FIND "${lab}" "<script" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the Lab page has no script")
endif()
string(SUBSTRING "${lab}" 0 ${at} head)
string(SUBSTRING "${lab}" ${at} -1 rest)
file(WRITE ${OUT}/zandor-lab/e2e.html "${head}<script>${probe}</script>${rest}")
file(READ ${SITE}/../load-probe.js load_probe)
file(WRITE ${OUT}/zandor-lab/e2e-load.html "${head}<script>${load_probe}</script>${rest}")
file(READ ${SITE}/../folders-probe.js folders_probe)
file(WRITE ${OUT}/zandor-lab/e2e-folders.html "${head}<script>${folders_probe}</script>${rest}")
file(READ ${SITE}/../clips-probe.js clips_probe)
file(WRITE ${OUT}/zandor-lab/e2e-clips.html "${head}<script>${clips_probe}</script>${rest}")
file(READ ${SITE}/../session-probe.js session_probe)
file(WRITE ${OUT}/zandor-lab/e2e-session.html "${head}<script>${session_probe}</script>${rest}")
file(READ ${SITE}/../resume-probe.js resume_probe)
file(WRITE ${OUT}/zandor-lab/e2e-resume.html "${head}<script>${resume_probe}</script>${rest}")
