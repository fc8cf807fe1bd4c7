# Fetches the whisper tiny speech model into models\ggml-tiny.bin beside
# this script, the installed app's folder, as models/download-tiny.sh does on
# Linux: the published file, kept only with its size and SHA-1; when the hub
# does not serve it, the hub's openai/whisper-tiny checkpoint, each file kept
# only with its SHA-256 in whisper-tiny.sha256, converted by
# kelvora-convert-model.exe and kept only with the SHA-256 listed there for
# ggml-tiny.bin. Run by the installer, and by the user later when the
# installer could not fetch it:
#   powershell -NoProfile -ExecutionPolicy Bypass -File get-model.ps1
$ErrorActionPreference = 'Stop'
$hub = if ($env:HF_ENDPOINT) { $env:HF_ENDPOINT } else { 'https://huggingface.co' }
$url = if ($env:KELVORA_MODEL_URL) { $env:KELVORA_MODEL_URL } else { "$hub/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin" }
$checkpointUrl = if ($env:KELVORA_CHECKPOINT_URL) { $env:KELVORA_CHECKPOINT_URL } else { "$hub/openai/whisper-tiny/resolve/main" }
$size = 77691713
$sha1 = 'bd577a113a864445d4c299885e0cb97d4ba92b5f'
$models = Join-Path $PSScriptRoot 'models'
$dest = Join-Path $models 'ggml-tiny.bin'
$part = "$dest.part"
$checkpoint = "$dest.checkpoint"
# "SHA256  file" lines, as sha256sum writes them.
$pinned = @{}
foreach ($line in Get-Content (Join-Path $PSScriptRoot 'whisper-tiny.sha256')) {
  $hash, $name = $line -split '\s+', 2
  $pinned[$name] = $hash
}

function Test-Sha256($path, $name) {
  (Test-Path $path) -and ((Get-FileHash -Algorithm SHA256 $path).Hash.ToLower() -eq $pinned[$name])
}
function Test-Model($path) {
  ((Test-Path $path) -and ((Get-Item $path).Length -eq $size) -and
    ((Get-FileHash -Algorithm SHA1 $path).Hash.ToLower() -eq $sha1)) -or (Test-Sha256 $path 'ggml-tiny.bin')
}
function Get-File($from, $to) {
  Invoke-WebRequest -UseBasicParsing -TimeoutSec 600 -Uri $from -OutFile $to
}
function Remove-Partial {
  Remove-Item -Force -ErrorAction SilentlyContinue $part
  Remove-Item -Recurse -Force -ErrorAction SilentlyContinue $checkpoint
}

if (Test-Model $dest) { Write-Output "get-model: $dest is already there"; exit 0 }
New-Item -ItemType Directory -Force -Path $models | Out-Null
[Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
$published = $false
try {
  Get-File $url $part
  $published = Test-Model $part
  if (-not $published) { Write-Output "get-model: the file from $url has the wrong size or SHA-1" }
} catch {
  Write-Output "get-model: $url could not be fetched: $_"
}
if (-not $published) {
  # The same model made from the checkpoint.
  Write-Output "get-model: making it from the openai/whisper-tiny checkpoint at $checkpointUrl"
  Remove-Partial
  New-Item -ItemType Directory -Force -Path $checkpoint | Out-Null
  try {
    foreach ($name in $pinned.Keys) {
      if ($name -eq 'ggml-tiny.bin') { continue }
      Get-File "$checkpointUrl/$name" (Join-Path $checkpoint $name)
      if (-not (Test-Sha256 (Join-Path $checkpoint $name) $name)) {
        Remove-Partial
        Write-Error "get-model: $name from $checkpointUrl has the wrong SHA-256; nothing was kept"
        exit 3
      }
    }
  } catch {
    Remove-Partial
    Write-Error "get-model: the checkpoint could not be fetched from ${checkpointUrl}: $_"
    exit 2
  }
  & (Join-Path $PSScriptRoot 'kelvora-convert-model.exe') $checkpoint $part
  if ($LASTEXITCODE -ne 0 -or -not (Test-Sha256 $part 'ggml-tiny.bin')) {
    Remove-Partial
    Write-Error "get-model: the converted model is not the checked one; nothing was kept"
    exit 3
  }
  Remove-Item -Recurse -Force $checkpoint
}
Move-Item -Force $part $dest
Write-Output "get-model: $dest fetched and checked"
