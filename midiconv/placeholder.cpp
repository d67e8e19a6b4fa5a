// Placeholder so the folder's library exists; delete it once the folder has real sources.
