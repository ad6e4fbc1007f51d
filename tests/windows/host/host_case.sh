#!/usr/bin/env bash
# One check of a plugin DLL as the test host loads it under Wine: what the host sees, what the
# plugin logs under Documents and what it writes beside itself.
#   host_case.sh <case> <host bin folder> <Talvane.dll> <TalvaneAE.dll> <write_default_ini>
set -u
case_name=$1 bin=$2 dll_se=$3 dll_ae=$4 ini_tool=$5
run=${TALVANE_WINE_RUN:?set by ctest} root=${TALVANE_WINE_ROOT:?set by ctest}
docs="$root/home/My Games/Skyrim Special Edition"
log_se="$docs/Talvane/Talvane.log"
log_ae="$docs/SKSE/Talvane.log"

# The plugin is copied into a folder of its own: its INI goes beside it.
work=$(mktemp -d "$bin/work.$case_name.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

winpath() {
  local p
  p=$(realpath -m "$1")
  echo "Z:${p//\//\\}"
}

# run_host <exe> se|ae <plugin copy> [host flags...]: output in $work/out.txt without CRs.
run_host() {
  local exe=$1 rt=$2 dll=$3
  shift 3
  (cd "$work" && "$run" "$exe" "$rt" "$(winpath "$dll")" "$@" </dev/null >"$work/out.raw" 2>"$work/err.txt")
  local rc=$?
  tr -d '\r' <"$work/out.raw" >"$work/out.txt"
  echo "--- host output (exit $rc)"
  cat "$work/out.txt"
  [ "$rc" -eq 0 ] || fail "host exited with $rc"
}

show_log() {
  echo "--- $1"
  if [ -f "$1" ]; then tr -d '\r' <"$1"; else echo "(no log file)"; fi
}

# A wanted line is matched exactly, or as an extended regular expression when it starts with re:.
line_matches() {
  local line=$1 want=$2
  if [[ $want == re:* ]]; then [[ $line =~ ${want#re:} ]]; else [ "$line" == "$want" ]; fi
}

# in_order <file> <line>...: the lines occur in the file in this order (others may come between).
in_order() {
  local file=$1
  shift
  local -a want=("$@")
  local i=0 line
  if [ -f "$file" ]; then
    while IFS= read -r line; do
      line=${line%$'\r'}
      [ $i -lt ${#want[@]} ] || break
      if line_matches "$line" "${want[$i]}"; then i=$((i + 1)); fi
    done <"$file"
  fi
  [ $i -eq ${#want[@]} ] || fail "$(basename "$file") lacks, in order: ${want[$i]}"
}

has_line() { tr -d '\r' <"$1" 2>/dev/null | grep -Fxq -- "$2"; }
expect_line() { has_line "$1" "$2" || fail "$(basename "$1") lacks the line: $2"; }
expect_no_line() { has_line "$1" "$2" && fail "$(basename "$1") has the line: $2"; }
expect_no_text() { tr -d '\r' <"$1" 2>/dev/null | grep -Fq -- "$2" && fail "$(basename "$1") mentions: $2"; }
expect_last_line() {
  local last
  last=$(tr -d '\r' <"$1" 2>/dev/null | tail -n 1)
  [ "$last" == "$2" ] || fail "$(basename "$1") ends with '$last', not '$2'"
}

host_value() { sed -n "s/^host: $1=\([0-9A-F]*\)$/\1/p" "$work/out.txt"; }

# The default file must be the very bytes the release tool writes.
expect_default_ini() {
  if [ ! -x "$ini_tool" ]; then
    fail "write_default_ini not built at $ini_tool (build the native preset first)"
    return
  fi
  "$ini_tool" "$work/expected.ini" >/dev/null || fail "write_default_ini failed"
  if [ ! -f "$work/Talvane.ini" ]; then
    fail "no Talvane.ini written beside the plugin"
  elif ! cmp "$work/expected.ini" "$work/Talvane.ini"; then
    fail "Talvane.ini differs from the default file"
  fi
}

expect_no_ini() { [ ! -e "$work/Talvane.ini" ] || fail "a Talvane.ini was written"; }

# An INI another program holds open for reading only: nobody can write it meanwhile.
outdated_ini=$'[General]\r\nVersion = 3\r\n\r\n[SkillCaps]\r\niSmithing = 150\r\n'
current_ini=$'[General]\r\nVersion = 4\r\n\r\n[SkillCaps]\r\niSmithing = 150\r\n'

se_startup_lines() {
  local base
  base=$(host_value "main module")
  in_order "$log_se" "re:^Talvane [0-9]+\.[0-9]+\.[0-9]+ \(Talvane\.dll, game runtime 1\.5\.97\)$" \
    "imagebase = $base ===============" "reloc mgr imagebase = $base =============="
}

message_box_line='host: MessageBoxA owner=0 type=0 caption="Talvane" text="Can'"'"'t access SkyrimSE.exe'"'"'s version info, Talvane won'"'"'t be initialized"'

se_runtime_check_failed() {
  se_startup_lines
  [ "$(tr -d '\r' <"$log_se" | wc -l)" -eq 3 ] || fail "the log goes on after the start-up lines"
  expect_line "$work/out.txt" "$message_box_line"
  # Start-up runs inside the attach notification, before LoadLibrary returns.
  in_order "$work/out.txt" "$message_box_line" "re:^host: loaded "
  expect_no_ini
}

se_runtime_check_passed() {
  se_startup_lines
  in_order "$log_se" "re:^imagebase = " "INI version: 0" "INI file is outdated, try to update INI file..." \
    "Finish updating ini file..." "---"
  expect_no_line "$log_se" "Init complete"
  expect_no_text "$work/out.txt" "host: MessageBoxA"
  expect_default_ini
}

ae_record_hex() {
  local name_hex zeros
  name_hex=$(printf '%s' TalvaneAE | od -An -tx1 | tr -d ' \n')
  zeros() { printf '%0*d' $(($1 * 2)) 0; }
  echo "01000000""01000000""$name_hex$(zeros $((256 - 9)))$(zeros 256)$(zeros 252)""00000000""06000000""$(zeros 64)""00000000"
}

rm -rf "$docs/Talvane" "$docs/SKSE"

case $case_name in
  se_no_game)
    cp "$dll_se" "$work/Talvane.dll"
    run_host "$bin/plugin_host.exe" se "$work/Talvane.dll" --print-info
    show_log "$log_se"
    se_runtime_check_failed
    in_order "$work/out.txt" "host: query=1" "host: info infoVersion=1 name=Talvane version=1" "host: load=1" \
      "host: handle queries=1" "host: done"
    ;;
  se_editor)
    cp "$dll_se" "$work/Talvane.dll"
    run_host "$bin/game/SkyrimSE.exe" se "$work/Talvane.dll" --editor --print-info
    show_log "$log_se"
    # The record is filled in the editor too; the query then declines, the host unloads the DLL
    # and Load is never called.
    in_order "$work/out.txt" "host: query=0" "host: info infoVersion=1 name=Talvane version=1" \
      "host: log reported as incompatible during query" "host: unloaded" "host: refused" "host: handle queries=1"
    expect_no_text "$work/out.txt" "host: load="
    expect_last_line "$log_se" "loaded in editor, marking as incompatible"
    # Start-up ran at attach all the same.
    expect_default_ini
    ;;
  se_game)
    cp "$dll_se" "$work/Talvane.dll"
    run_host "$bin/game/SkyrimSE.exe" se "$work/Talvane.dll" --print-info
    show_log "$log_se"
    se_runtime_check_passed
    in_order "$work/out.txt" "host: query=1" "host: info infoVersion=1 name=Talvane version=1" "host: load=1" \
      "host: handle queries=1"
    expect_no_line "$log_se" "loaded in editor, marking as incompatible"
    # Query and Load come after the start-up at attach and don't run it again.
    [ "$(grep -c '^imagebase = ' "$log_se")" -eq 1 ] || fail "start-up ran more than once"
    ;;
  se_game_no_fileversion_string)
    cp "$dll_se" "$work/Talvane.dll"
    run_host "$bin/game-nofilever/SkyrimSE.exe" se "$work/Talvane.dll"
    show_log "$log_se"
    se_runtime_check_passed
    ;;
  se_game_no_version_resource)
    cp "$dll_se" "$work/Talvane.dll"
    run_host "$bin/game-noversion/SkyrimSE.exe" se "$work/Talvane.dll"
    show_log "$log_se"
    se_runtime_check_failed
    ;;
  se_game_no_translation)
    # A version resource that can't be looked up in is no readable version.
    cp "$dll_se" "$work/Talvane.dll"
    run_host "$bin/game-notranslation/SkyrimSE.exe" se "$work/Talvane.dll"
    show_log "$log_se"
    se_runtime_check_failed
    ;;
  se_no_calls)
    # A loader that never calls the exports still gets the whole start-up.
    cp "$dll_se" "$work/Talvane.dll"
    run_host "$bin/game/SkyrimSE.exe" se "$work/Talvane.dll" --no-calls
    show_log "$log_se"
    se_runtime_check_passed
    ;;
  se_other_loader)
    # StartTalvane and LoadINIConfig are for other loaders: start-up has run at attach already.
    cp "$dll_se" "$work/Talvane.dll"
    run_host "$bin/game/SkyrimSE.exe" se "$work/Talvane.dll" --other-loader
    show_log "$log_se"
    in_order "$work/out.txt" "host: StartTalvane=1" "host: LoadINIConfig returned" "host: done"
    [ "$(grep -c '^imagebase = ' "$log_se")" -eq 1 ] || fail "start-up ran more than once"
    ;;
  se_outdated_ini_unwritable)
    cp "$dll_se" "$work/Talvane.dll"
    printf '%s' "$outdated_ini" | tee "$work/Talvane.ini" >"$work/before.ini"
    run_host "$bin/game/SkyrimSE.exe" se "$work/Talvane.dll" "--deny-write=$(winpath "$work/Talvane.ini")"
    show_log "$log_se"
    # The save fails, the message says it finished, and start-up goes on to the game addresses.
    in_order "$log_se" "INI version: 3" "INI file is outdated, try to update INI file..." \
      "Finish updating ini file..." "---"
    cmp -s "$work/before.ini" "$work/Talvane.ini" || fail "the held Talvane.ini was changed"
    ;;
  se_folder_any_name | ae_folder_any_name)
    # The game and the plugin in a folder that no ANSI code page spells whole (Cyrillic, Hangul
    # and an accented letter): the host loads the plugin by its wide path, Talvane's runtime check
    # reads the game's version resource there, and the plugin writes its INI beside itself.
    folder="$work/Игра_게임_Données"
    mkdir -p "$folder"
    if [ "$case_name" = se_folder_any_name ]; then
      cp "$bin/game/SkyrimSE.exe" "$folder/SkyrimSE.exe"
      cp "$dll_se" "$folder/Talvane.dll"
      run_host "$folder/SkyrimSE.exe" se "$folder/Talvane.dll"
      show_log "$log_se"
      in_order "$work/out.txt" "host: query=1" "host: load=1"
      in_order "$log_se" "re:^imagebase = " "INI version: 0" "INI file is outdated, try to update INI file..." \
        "Finish updating ini file..."
      expect_no_text "$work/out.txt" "host: MessageBoxA"
    else
      cp "$dll_ae" "$folder/TalvaneAE.dll"
      run_host "$bin/plugin_host.exe" ae "$folder/TalvaneAE.dll"
      show_log "$log_ae"
      in_order "$log_ae" "Config file path:$(winpath "$folder")\\Talvane.ini" "INI version: 0" \
        "Config file does not exist. Trying to create." "Config file updated."
    fi
    "$ini_tool" "$work/expected.ini" >/dev/null || fail "write_default_ini failed"
    cmp -s "$work/expected.ini" "$folder/Talvane.ini" || fail "no default Talvane.ini beside the plugin"
    expect_no_ini
    ;;
  se_folder_long)
    # A game folder so deep that the plugin's own path passes 260 characters, as Wine (and so
    # Proton) loads it: the plugin reads the Talvane.ini beside itself, and writes none elsewhere.
    folder="$work/$(printf 'a%.0s' {1..100})/$(printf 'b%.0s' {1..100})/$(printf 'c%.0s' {1..100})"
    mkdir -p "$folder"
    cp "$bin/game/SkyrimSE.exe" "$folder/SkyrimSE.exe"
    cp "$dll_se" "$folder/Talvane.dll"
    printf '%s' "$current_ini" | tee "$folder/Talvane.ini" >"$work/before.ini"
    run_host "$folder/SkyrimSE.exe" se "$folder/Talvane.dll"
    show_log "$log_se"
    in_order "$log_se" "re:^imagebase = " "INI version: 4" "---"
    expect_no_text "$log_se" "INI file is outdated"
    cmp -s "$work/before.ini" "$folder/Talvane.ini" || fail "the Talvane.ini beside the plugin was changed"
    stray=$(find "$work" -name 'Talvane.ini*' ! -path "$folder/Talvane.ini")
    [ -z "$stray" ] || fail "settings files written elsewhere: $stray"
    ;;
  ae_first_load)
    cp "$dll_ae" "$work/TalvaneAE.dll"
    run_host "$bin/plugin_host.exe" ae "$work/TalvaneAE.dll" --print-version
    show_log "$log_ae"
    expect_line "$work/out.txt" "host: version record $(ae_record_hex)"
    # No game to patch in the host: the address table comes up empty and the answer is false. The
    # host unloads the DLL and, at the end of loading, asks the player whether to exit.
    in_order "$work/out.txt" "host: load=0" "host: log reported as incompatible during load" "host: unloaded" \
      "re:^host: error box \"A DLL plugin has failed to load correctly\. .*Exit game\? \(yes highly suggested\)\"$" \
      "host: handle queries=1"
    # The first line names the runtime the host reports (1.6.1170), not the one the DLL was built
    # against (1.6.640).
    first=$(tr -d '\r' <"$log_ae" 2>/dev/null | head -n 1)
    [[ $first =~ ^Talvane\ [0-9]+\.[0-9]+\.[0-9]+\ \(TalvaneAE\.dll,\ game\ runtime\ 1\.6\.1170\)$ ]] ||
      fail "the log begins with '$first'"
    in_order "$log_ae" \
      "re:^Talvane [0-9]+\.[0-9]+\.[0-9]+ \(TalvaneAE\.dll, game runtime 1\.6\.1170\)$" \
      "Compiled skse:0x02020020 runtime:0x01062800. Now skse:0x02020060 runtime:0x01064920" \
      "imagebase = $(host_value "main module")" \
      "gDllHandle = $(host_value "loaded module")" \
      "Config file path:$(winpath "$work")\\Talvane.ini" \
      "INI version: 0" "Config file does not exist. Trying to create." "Config file updated." "---"
    expect_no_line "$log_ae" "Init complete"
    expect_default_ini
    ;;
  ae_editor)
    cp "$dll_ae" "$work/TalvaneAE.dll"
    run_host "$bin/plugin_host.exe" ae "$work/TalvaneAE.dll" --editor
    in_order "$work/out.txt" "host: load=0" "host: handle queries=0"
    # Refused before anything else: no log folder, no log, no INI.
    [ ! -e "$docs/SKSE" ] || fail "the editor run created $docs/SKSE"
    expect_no_ini
    ;;
  ae_load_twice)
    cp "$dll_ae" "$work/TalvaneAE.dll"
    run_host "$bin/plugin_host.exe" ae "$work/TalvaneAE.dll" --load-twice
    show_log "$log_ae"
    # The first run failed (no game in the host); the second answers true without another try,
    # and the host, which goes by the second answer, keeps the DLL.
    in_order "$work/out.txt" "host: load=0" "host: load=1" "host: handle queries=2"
    expect_no_line "$work/out.txt" "host: unloaded"
    expect_last_line "$log_ae" "Already initialized."
    [ "$(grep -c '^Compiled skse:' "$log_ae")" -eq 1 ] || fail "start-up ran twice"
    ;;
  ae_unload_closes_log)
    # The host frees the library that answered false, which closes the log; patches would stay,
    # but the host has none.
    cp "$dll_ae" "$work/TalvaneAE.dll"
    run_host "$bin/plugin_host.exe" ae "$work/TalvaneAE.dll" "--unload-then-write=$(winpath "$log_ae")"
    in_order "$work/out.txt" "host: load=0" "host: unloaded" "host: still loaded=0" "host: log writable=1"
    ;;
  ae_log_blocked)
    # Every name the log may take is a folder: no log file opens, the plugin's lines reach
    # standard output, and start-up goes on as with a log (the INI is still written).
    mkdir -p "$docs/SKSE"
    for n in "" 0 1 2 3 4; do rm -rf "$docs/SKSE/Talvane.log$n"; mkdir "$docs/SKSE/Talvane.log$n"; done
    trap 'rm -rf "$work"; for n in "" 0 1 2 3 4; do rmdir "$docs/SKSE/Talvane.log$n" 2>/dev/null; done' EXIT
    cp "$dll_ae" "$work/TalvaneAE.dll"
    run_host "$bin/plugin_host.exe" ae "$work/TalvaneAE.dll"
    in_order "$work/out.txt" "re:^Talvane [0-9]+\.[0-9]+\.[0-9]+ \(TalvaneAE\.dll, game runtime 1\.6\.1170\)$" \
      "Config file path:$(winpath "$work")\\Talvane.ini" "INI version: 0" "Config file updated." "---" "host: load=0"
    for n in "" 0 1 2 3 4; do
      [ -z "$(ls -A "$docs/SKSE/Talvane.log$n")" ] || fail "something was written into Talvane.log$n"
    done
    expect_default_ini
    ;;
  ae_skse21)
    # The 2.1.x hosts know no 1.6.629 structure layout flag: TalvaneAE is refused from its record,
    # before any of its code runs.
    cp "$dll_ae" "$work/TalvaneAE.dll"
    run_host "$bin/plugin_host.exe" ae "$work/TalvaneAE.dll" --skse=2.1.5
    in_order "$work/out.txt" "host: log disabled, unsupported version independence method" "host: refused"
    expect_no_text "$work/out.txt" "host: loaded module"
    expect_no_text "$work/out.txt" "host: load="
    [ ! -e "$log_ae" ] || fail "TalvaneAE ran and wrote its log"
    expect_no_ini
    ;;
  ae_outdated_ini_unwritable)
    cp "$dll_ae" "$work/TalvaneAE.dll"
    printf '%s' "$outdated_ini" | tee "$work/Talvane.ini" >"$work/before.ini"
    run_host "$bin/plugin_host.exe" ae "$work/TalvaneAE.dll" "--deny-write=$(winpath "$work/Talvane.ini")"
    show_log "$log_ae"
    in_order "$work/out.txt" "host: load=0"
    in_order "$log_ae" "INI version: 3" "Config file is outdated. Updating." "Can't save config file ret:-3 errno:13"
    # Then which file and why: the held file can't be replaced.
    [[ $(tr -d '\r' <"$log_ae" | tail -n 1) == "Can't replace $(winpath "$work/Talvane.ini"): "?* ]] ||
      fail "$(basename "$log_ae") doesn't end with the line naming the file that can't be replaced"
    cmp -s "$work/before.ini" "$work/Talvane.ini" || fail "the held Talvane.ini was changed"
    ;;
  ae_current_ini_unwritable)
    # A current file is only read: that it can't be written doesn't matter.
    cp "$dll_ae" "$work/TalvaneAE.dll"
    printf '%s' "$current_ini" | tee "$work/Talvane.ini" >"$work/before.ini"
    run_host "$bin/plugin_host.exe" ae "$work/TalvaneAE.dll" "--deny-write=$(winpath "$work/Talvane.ini")"
    show_log "$log_ae"
    in_order "$log_ae" "INI version: 4" "---"
    expect_no_text "$log_ae" "Can't save config file"
    expect_no_text "$log_ae" "Config file is outdated"
    cmp -s "$work/before.ini" "$work/Talvane.ini" || fail "the held Talvane.ini was changed"
    ;;
  se_no_room_for_trampoline)
    # No free place within reach below the game: start-up stops at the branch trampoline, before
    # the settings are read, with the line players search for.
    cp "$dll_se" "$work/Talvane.dll"
    run_host "$bin/game/SkyrimSE.exe" se "$work/Talvane.dll" --no-room-below=main
    show_log "$log_se"
    se_startup_lines
    in_order "$log_se" "reloc mgr imagebase = $(host_value "main module") ==============" \
      "couldn't allocate trampoline, no free space before image"
    expect_last_line "$log_se" "couldn't create branch trampoline. this is fatal. skipping remainder of init process."
    expect_no_ini
    ;;
  ae_no_room_for_trampoline | ae_no_room_for_codegen)
    # The same below the game, or below the plugin for the generated code: start-up stops there,
    # says why in the lines players search for, and answers false.
    if [ "$case_name" = ae_no_room_for_trampoline ]; then
      below=main block="branch trampoline"
    else
      below=plugin block="codegen buffer"
    fi
    cp "$dll_ae" "$work/TalvaneAE.dll"
    run_host "$bin/plugin_host.exe" ae "$work/TalvaneAE.dll" "--no-room-below=$below"
    show_log "$log_ae"
    in_order "$work/out.txt" "re:^host: reserved [1-9][0-9]* pieces below " "host: load=0"
    in_order "$log_ae" "gDllHandle = $(host_value "loaded module")" \
      "couldn't allocate trampoline, no free space before image"
    expect_last_line "$log_ae" "couldn't create $block. this is fatal. skipping remainder of init process."
    [ "$(grep -c "^couldn't" "$log_ae")" -eq 2 ] || fail "the game trampoline was not made first"
    expect_no_ini
    ;;
  se_process_state)
    # Loaded, started up (INI written, scan run) and kept: the process is as the game left it but
    # for the one vectored handler of the C++ run-time's thread library, which lets the exception
    # that names a thread for a debugger return at once, as the game's own handler would. The
    # floating-point controls of the loading thread and of a thread started later are unchanged.
    cp "$dll_se" "$work/Talvane.dll"
    run_host "$bin/game/SkyrimSE.exe" se "$work/Talvane.dll" --state
    show_log "$log_se"
    se_runtime_check_passed
    in_order "$work/out.txt" "host: load=1" "re:^host: state (unchanged|changed: )" "host: done"
    grep '^host: state changed: ' "$work/out.txt" | grep -vq "thread name exception reaches the host's vectored handler" &&
      fail "the plugin changed the process"
    ;;
  ae_process_state)
    # Refused and unloaded after a start-up that found no game: nothing of it stays behind, the
    # vectored handler included (left in place, it would run unmapped code at the next exception).
    cp "$dll_ae" "$work/TalvaneAE.dll"
    run_host "$bin/plugin_host.exe" ae "$work/TalvaneAE.dll" --state
    show_log "$log_ae"
    in_order "$log_ae" "re:^Config file path:" "InitRVA complete"
    in_order "$work/out.txt" "host: load=0" "host: unloaded" "host: state unchanged" "host: done"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$case_name: $failures failure(s)"
  exit 1
fi
echo "$case_name: passed"
