# Fetches the whisper tiny speech model into models\ggml-tiny.bin beside
# this script, the installed app's folder, and keeps it only with the size
# and SHA-1 that models/download-tiny.sh checks on Linux. Run by the
# installer, and by the user later when the installer could not fetch it:
#   powershell -NoProfile -ExecutionPolicy Bypass -File get-model.ps1
$ErrorActionPreference = 'Stop'
$url = if ($env:KELVORA_MODEL_URL) { $env:KELVORA_MODEL_URL } else { 'https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin' }
$size = 77691713
$sha1 = 'bd577a113a864445d4c299885e0cb97d4ba92b5f'
$models = Join-Path $PSScriptRoot 'models'
$dest = Join-Path $models 'ggml-tiny.bin'
$part = "$dest.part"

function Test-Model($path) {
  (Test-Path $path) -and ((Get-Item $path).Length -eq $size) -and
    ((Get-FileHash -Algorithm SHA1 $path).Hash.ToLower() -eq $sha1)
}

if (Test-Model $dest) { Write-Output "get-model: $dest is already there"; exit 0 }
New-Item -ItemType Directory -Force -Path $models | Out-Null
try {
  [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
  Invoke-WebRequest -UseBasicParsing -TimeoutSec 600 -Uri $url -OutFile $part
} catch {
  Remove-Item -Force -ErrorAction SilentlyContinue $part
  Write-Error "get-model: $url could not be fetched: $_"
  exit 2
}
if (-not (Test-Model $part)) {
  Remove-Item -Force $part
  Write-Error "get-model: the file from $url has the wrong size or SHA-1; nothing was kept"
  exit 3
}
Move-Item -Force $part $dest
Write-Output "get-model: $dest fetched and checked"
