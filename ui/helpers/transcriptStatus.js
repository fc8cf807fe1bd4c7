// Label and colour class of a transcript's status pill.
const known = {
  pending_category: 'Kategori bekliyor',
  processing: 'İşleniyor',
  processed: 'Tamamlandı',
  failed: 'Başarısız',
  quota_exceeded: 'Kota doldu',
}

export function statusPill(status) {
  return Object.hasOwn(known, status)
    ? { label: known[status], className: `status-${status}` }
    : { label: String(status ?? ''), className: 'status-other' }
}
