// Where the voice of a 16-bit PCM WAV ends, judged as the app judges voice.
import { readFileSync } from 'node:fs'

const VOICE_RMS = 0.012 // the level above which a capture block counts as voice

// The end of the last voiced 10 ms block (channels averaged) and the length
// of the audio, both in ms from its start.
export function voiceSpan(file) {
  const bytes = readFileSync(file)
  let offset = 12
  let channels = 2
  let rate = 48000
  let data = null
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString('ascii', offset, offset + 4)
    const size = bytes.readUInt32LE(offset + 4)
    if (id === 'fmt ') {
      channels = bytes.readUInt16LE(offset + 10)
      rate = bytes.readUInt32LE(offset + 12)
    } else if (id === 'data') {
      data = bytes.subarray(offset + 8, Math.min(bytes.length, offset + 8 + size))
      break
    }
    offset += 8 + size + (size % 2)
  }
  if (!data) throw new Error(`no audio data in ${file}`)
  const frames = Math.floor(data.length / (2 * channels))
  const block = Math.round(rate / 100)
  let lastVoiceEnd = 0
  for (let start = 0; start < frames; start += block) {
    const end = Math.min(frames, start + block)
    let sum = 0
    for (let f = start; f < end; f += 1) {
      let mono = 0
      for (let c = 0; c < channels; c += 1) mono += data.readInt16LE(2 * (f * channels + c)) / 32767
      mono /= channels
      sum += mono * mono
    }
    if (Math.sqrt(sum / (end - start)) > VOICE_RMS) lastVoiceEnd = end
  }
  return { voiceEnd: (lastVoiceEnd / rate) * 1000, length: (frames / rate) * 1000 }
}
