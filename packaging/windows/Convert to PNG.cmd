@echo off
rem Converts the Gould files that Explorer sends it into PNG images beside
rem them, as dropping them onto gould2ppm.exe does: a shortcut to this file
rem in the Send To folder (Win+R, shell:sendto) puts it in that menu.
"%~dp0gould2ppm.exe" --explorer %*
