# Sourced by the tests of the Windows packages (after package_checks.sh):
# running their programs under Wine, and what a user does first with an
# installed Kestrix.
# A Windows program's output without the CR of its line ends.
run() { wine "$@" </dev/null 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
wpath() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# The installed kestrix.exe in DIR bridges the 32-bit kx_effect into a bundle
# under SCRATCH that loads and renders in the 64-bit host bit for bit as the
# plug-in does in the 32-bit host, and that `kestrix status` finds complete and
# current. Uses $peer (the 32-bit tree's bin) and $kxhost (the 64-bit host).
#   bridges_and_renders DIR SCRATCH WHAT   (WHAT: "the zip", "the installer")
bridges_and_renders() {
  local dir=$1 scratch=$2 what=$3
  local plugin="$peer/kx_effect.dll" bundles="$scratch/bundles" out code info status
  mkdir -p "$bundles"
  out=$(run "$dir/kestrix.exe" bridge "$(wpath "$plugin")" --to "$(wpath "$bundles")")
  code=$?
  # The line may say more about the plug-in; these parts it says.
  [ "$code" -eq 0 ] || fail "kestrix bridge exit $code: $out"
  [[ "$out" == "bridged $(wpath "$bundles")\\kx_effect "* && "$out" == *"KxEf"* && "$out" == *" from $(wpath "$plugin")" ]] ||
    fail "kestrix bridge said: $out"
  for f in kx_effect.dll Z4_controller.bin Z4_core.exe Z4_x64.dat Z4.Kestrix; do
    [ -f "$bundles/kx_effect/$f" ] || fail "the bundle lacks $f"
  done
  cmp -s "$dir/Z4_core.exe" "$bundles/kx_effect/Z4_core.exe" || fail "the bundle's tarrow is not $what's"

  info=$(run "$kxhost" info "$(wpath "$bundles/kx_effect/kx_effect.dll")") || fail "kxhost info: $info"
  grep -qxF "effect name:    [Kestrix]kx_effect" <<<"$info" || fail "kxhost info: not the bridged kx_effect: $info"
  grep -q "^unique id:      KxEf " <<<"$info" || fail "kxhost info: not the plug-in's unique ID: $info"

  run "$kxhost" render "$(wpath "$bundles/kx_effect/kx_effect.dll")" "$(wpath "$scratch/bridged.wav")" \
    --signal noise --seconds 0.5 >/dev/null || fail "kxhost render through the bridge"
  run "$peer/kxhost.exe" render "$(wpath "$plugin")" "$(wpath "$scratch/direct.wav")" \
    --signal noise --seconds 0.5 >/dev/null || fail "kxhost render in the 32-bit host"
  [ "$(stat -c %s "$scratch/direct.wav")" -gt 44 ] || fail "the 32-bit host rendered nothing"
  cmp -s "$scratch/direct.wav" "$scratch/bridged.wav" || fail "the bridged rendering differs from the plug-in's own"

  status=$(run "$dir/kestrix.exe" status "$(wpath "$bundles")")
  code=$?
  [[ "$status" == "kx_effect  "* && "$status" == *"  id KxEf  "* && "$status" == *"  source $(wpath "$plugin")  "* &&
     "$status" == *"  version $version  "* && "$status" == *"  files complete, current" && "$status" != *$'\n'* ]] ||
    fail "kestrix status said: $status"
  [ "$code" -eq 0 ] || fail "kestrix status exit $code"
}
